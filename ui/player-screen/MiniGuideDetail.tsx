// The mini guide's detail pane for the focused channel and programme.
import { memo } from 'react';
import { displayChannelName, displayGroupName } from '../catalogue/channel';
import type { Channel } from '../catalogue/types';
import type { Program } from '../guide-data/types';
import { genreColor } from '../components/genreColors';
import { LazyImage } from '../components/LazyImage';
import { formatClock, programProgress } from '../components/timeline';

export interface MiniGuideDetailProps {
  channel: Channel | undefined;
  focusedProg: Program | undefined;
  nextProg: Program | undefined;
  now: number;
  isCurrent: boolean;
  isNowPlaying: boolean;
}

function label(program: Program, now: number, airing: boolean): string {
  if (airing) return 'NOW';
  return program.startTime > now ? 'UPCOMING' : 'EARLIER';
}

function MiniGuideDetailImpl({ channel, focusedProg, nextProg, now, isCurrent, isNowPlaying }: MiniGuideDetailProps) {
  if (!channel) return null;
  const color = genreColor(focusedProg?.category || channel.group);
  return (
    <div className="mini-guide-detail" style={{ borderLeftColor: color }}>
      <div className="mini-guide-detail-channel">
        <LazyImage src={channel.logo} className="mini-guide-detail-logo" />
        <div className="mini-guide-detail-channel-info">
          <span className="mini-guide-detail-name">{displayChannelName(channel.name)}</span>
          <span className="mini-guide-detail-meta">
            {channel.number ? <span className="mini-guide-detail-num">Ch. {channel.number}</span> : null}
            {channel.group ? <span className="mini-guide-detail-cat">{displayGroupName(channel.group)}</span> : null}
          </span>
        </div>
      </div>
      {focusedProg ? (
        <div className="mini-guide-detail-now">
          <span className="mini-guide-detail-label">{label(focusedProg, now, isNowPlaying)}</span>
          <span className="mini-guide-detail-title">{focusedProg.title}</span>
          <span className="mini-guide-detail-time">
            {formatClock(focusedProg.startTime)} – {formatClock(focusedProg.endTime)}
            <span className="mini-guide-detail-duration">
              {Math.round((focusedProg.endTime - focusedProg.startTime) / 60_000)}min
            </span>
          </span>
          {isNowPlaying && (
            <div className="mini-guide-detail-progress-track">
              <div
                className="mini-guide-detail-progress-fill"
                style={{ width: `${programProgress(focusedProg, now)}%`, background: color }}
              />
            </div>
          )}
          {focusedProg.description && <span className="mini-guide-detail-desc">{focusedProg.description}</span>}
        </div>
      ) : (
        <div className="mini-guide-detail-now">
          <span className="mini-guide-detail-label">NOW</span>
          <span className="mini-guide-detail-title mini-guide-detail-no-data">No guide data</span>
        </div>
      )}
      {nextProg && (
        <div className="mini-guide-detail-next">
          <span className="mini-guide-detail-label">NEXT</span>
          <span className="mini-guide-detail-title">{nextProg.title}</span>
          <span className="mini-guide-detail-time">
            {formatClock(nextProg.startTime)} – {formatClock(nextProg.endTime)}
          </span>
        </div>
      )}
      {isCurrent ? (
        <span className="mini-guide-detail-watching">● Watching</span>
      ) : (
        <span className="mini-guide-detail-action">Press Enter to watch</span>
      )}
    </div>
  );
}

export const MiniGuideDetail = memo(MiniGuideDetailImpl);
