// The channel banner over the picture: the playing channel, the programme on now with its
// progress, and the one after it.
import { memo, useMemo } from 'react';
import { displayChannelName } from '../catalogue/channel';
import type { Channel } from '../catalogue/types';
import { useGuideStore } from '../guide-state/store';
import { genreColor } from '../components/genreColors';
import { LazyImage } from '../components/LazyImage';
import { formatClock, programProgress, useNow } from '../components/timeline';
import { airingProgram, channelPrograms, programAfter } from '../guide-data/programs';

export const NOW_NEXT_TICK_MS = 30_000;

export interface NowNextBarProps {
  channel: Channel;
  visible: boolean;
}

function NowNextBarImpl({ channel, visible }: NowNextBarProps) {
  const list = useGuideStore((s) => channelPrograms(s.programsByChannel, channel));
  const clock = useNow(NOW_NEXT_TICK_MS);
  const { current, next } = useMemo(() => {
    const current = airingProgram(list, clock);
    return { current, next: current ? programAfter(list, current) : undefined };
  }, [list, clock]);
  const color = genreColor(current?.category || channel.group);

  return (
    <div className={visible ? 'now-next-bar now-next-bar-visible' : 'now-next-bar now-next-bar-hidden'}>
      <div className="now-next-channel">
        <LazyImage src={channel.logo} className="now-next-logo" />
        <div className="now-next-channel-info">
          <span className="now-next-channel-name">{displayChannelName(channel.name)}</span>
          {channel.number ? <span className="now-next-channel-number">Ch. {channel.number}</span> : null}
        </div>
      </div>
      <div className="now-next-programs">
        {current ? (
          <div className="now-next-current" style={{ borderLeftColor: color }}>
            <span className="now-next-label">NOW</span>
            <span className="now-next-title">{current.title}</span>
            <span className="now-next-time">
              {formatClock(current.startTime)} – {formatClock(current.endTime)}
            </span>
            <div className="now-next-progress-track">
              <div className="now-next-progress-fill" style={{ width: `${programProgress(current, clock)}%` }} />
            </div>
          </div>
        ) : (
          <div className="now-next-current now-next-no-data">
            <span className="now-next-label">NOW</span>
            <span className="now-next-title">No guide data</span>
          </div>
        )}
        {next && (
          <div className="now-next-upcoming">
            <span className="now-next-label">NEXT</span>
            <span className="now-next-title">{next.title}</span>
            <span className="now-next-time">
              {formatClock(next.startTime)} – {formatClock(next.endTime)}
            </span>
          </div>
        )}
      </div>
    </div>
  );
}

/** Memoised: only its props, the channel's programme list and its own clock redraw it. */
export const NowNextBar = memo(NowNextBarImpl);
