// The channel information card: logo, name, group and quality tags, what plays now and next.
import { useRef } from 'react';
import { displayGroupName, parseChannelName } from '../catalogue/channel';
import type { Channel } from '../catalogue/types';
import { airingProgram, channelPrograms, programAfter } from '../guide-data/programs';
import type { Program, ProgramMap } from '../guide-data/types';
import { channelTagClass } from './channelTags';
import { LazyImage } from '../components/LazyImage';
import { useBackdropClose } from '../components/modal';
import { usePanelFocus } from './panelFocus';
import { formatTimeRange, programProgress } from '../components/timeline';
import { FavoriteButton } from '../components/FavoriteButton';

export interface ChannelInfoPanelProps {
  channel: Channel;
  programsByChannel: ProgramMap;
  now: number;
  onClose: () => void;
  onPlay?: () => void;
  isFavorite: boolean;
  onToggleFavorite: () => void;
}

/** The programme airing at `now`, and the one after it (or, with nothing airing, the next to start). */
export function nowAndNext(list: readonly Program[], now: number): { current?: Program; next?: Program } {
  const current = airingProgram(list, now);
  const next = current ? programAfter(list, current) : list.find((p) => p.startTime > now);
  return { current, next };
}

export function ChannelInfoPanel({
  channel,
  programsByChannel,
  now,
  onClose,
  onPlay,
  isFavorite,
  onToggleFavorite,
}: ChannelInfoPanelProps) {
  const cardRef = useRef<HTMLDivElement>(null);
  const watchRef = useRef<HTMLButtonElement>(null);
  usePanelFocus(cardRef, watchRef);
  const backdrop = useBackdropClose(onClose);

  const { name, tags } = parseChannelName(channel.name);
  const list = channelPrograms(programsByChannel, channel);
  const { current, next } = nowAndNext(list, now);
  const progress = current ? programProgress(current, now) : 0;

  return (
    <div className="epg-detail-overlay" {...backdrop}>
      <div ref={cardRef} className="channel-info-panel" tabIndex={-1} onClick={(e) => e.stopPropagation()}>
        <button type="button" className="epg-detail-close" onClick={onClose}>
          ×
        </button>
        <div className="channel-info-header">
          {channel.logo ? <LazyImage src={channel.logo} className="channel-info-logo" /> : null}
          <div className="channel-info-identity">
            <h2 className="channel-info-name">
              {channel.number ? <span className="channel-info-number">Ch. {channel.number}</span> : null}
              <span>{name}</span>
            </h2>
            {channel.group ? <div className="channel-info-category">{displayGroupName(channel.group)}</div> : null}
          </div>
          <FavoriteButton className="channel-info-fav" on={isFavorite} onClick={onToggleFavorite} />
        </div>
        {tags.length > 0 ? (
          <div className="channel-info-tags">
            {tags.map((tag, i) => (
              <span key={`${tag}:${i}`} className={`channel-tag ${channelTagClass(tag)}`}>
                {tag}
              </span>
            ))}
          </div>
        ) : null}
        <div className="channel-info-now">
          <div className="channel-info-section-label">Now Playing</div>
          {current ? (
            <>
              <div className="channel-info-prog-title">{current.title}</div>
              <div className="channel-info-prog-time">
                <span>{formatTimeRange(current.startTime, current.endTime)}</span>
                <span className="channel-info-prog-remaining">
                  {Math.ceil((current.endTime - now) / 60_000)} min left
                </span>
              </div>
              <div className="channel-info-progress">
                <div className="channel-info-progress-bar" style={{ width: `${progress}%` }} />
              </div>
              {current.description ? <div className="channel-info-prog-desc">{current.description}</div> : null}
            </>
          ) : (
            <div className="channel-info-prog-title channel-info-no-data">No guide data available</div>
          )}
        </div>
        {next ? (
          <div className="channel-info-next">
            <div className="channel-info-section-label">Up Next</div>
            <div className="channel-info-prog-title">{next.title}</div>
            <div className="channel-info-prog-time">
              <span>{formatTimeRange(next.startTime, next.endTime)}</span>
            </div>
          </div>
        ) : null}
        <button ref={watchRef} type="button" className="epg-detail-watch" disabled={!onPlay} onClick={onPlay}>
          {onPlay ? 'Watch Channel' : 'No Stream Available'}
        </button>
      </div>
    </div>
  );
}

export default ChannelInfoPanel;
