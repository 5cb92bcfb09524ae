// One channel row of the mini guide: the channel cell and its programmes on the track.
import { memo, useMemo } from 'react';
import { displayChannelName } from '../catalogue/channel';
import type { Channel } from '../catalogue/types';
import { airsAt, programsInRange } from '../guide-data/programs';
import type { Program } from '../guide-data/types';
import { genreColor } from '../components/genreColors';
import { LazyImage } from '../components/LazyImage';
import { uniqueKeys } from '../components/uniqueKeys';
import { programBox } from './miniGuideModel';

export interface MiniGuideRowProps {
  channel: Channel;
  programs: readonly Program[];
  isFocused: boolean;
  isCurrent: boolean;
  isFavorite: boolean;
  /** The focused programme's key in this row (its id; "#n" added for the n-th repeat of an id). */
  focusedProgramId: string | null;
  gridStartTime: number;
  gridWidthPx: number;
  gridEndTime: number;
  nowOffsetPx: number;
  now: number;
  onClick: (channel: Channel) => void;
  onDoubleClick: (channel: Channel) => void;
}

const timeFormat: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };

function tooltip(p: Program): string {
  const start = new Date(p.startTime).toLocaleTimeString(undefined, timeFormat);
  const end = new Date(p.endTime).toLocaleTimeString(undefined, timeFormat);
  return `${p.title}\n${start} - ${end}`;
}

function MiniGuideRowImpl(props: MiniGuideRowProps) {
  const { channel, programs, isFocused, isCurrent, isFavorite, focusedProgramId } = props;
  const { gridStartTime, gridEndTime, gridWidthPx, nowOffsetPx, now } = props;
  const inWindow = useMemo(
    () => programsInRange(programs, gridStartTime, gridEndTime),
    [programs, gridStartTime, gridEndTime],
  );
  // Ids repeat where a guide has two programmes of one start: each listing keeps its own block,
  // and the focus (given as that key, numbered over the whole row) marks one of them.
  const keyOf = useMemo(() => {
    const keys = uniqueKeys(programs.map((p) => p.id));
    return new Map(programs.map((p, i) => [p, keys[i]]));
  }, [programs]);
  const win = { start: gridStartTime, end: gridEndTime, width: gridWidthPx, nowOffset: nowOffsetPx };
  let className = 'mini-guide-row';
  if (isFocused) className += ' focused';
  if (isCurrent) className += ' current';

  return (
    <div
      className={className}
      onClick={() => props.onClick(channel)}
      onDoubleClick={() => props.onDoubleClick(channel)}
    >
      <div className="mini-guide-channel">
        {isFavorite && <span className="mini-guide-fav">★</span>}
        <LazyImage src={channel.logo} className="mini-guide-logo" />
        <span className="mini-guide-name">{displayChannelName(channel.name)}</span>
      </div>
      <div className="mini-guide-programs" style={{ width: gridWidthPx }}>
        {inWindow.length === 0 && <div className="mini-guide-no-data">No guide data</div>}
        {inWindow.map((p) => {
          const box = programBox(p, win);
          const key = keyOf.get(p) ?? p.id;
          let cls = 'mini-guide-program';
          if (airsAt(p, now)) cls += ' now-playing';
          if (key === focusedProgramId) cls += ' focused-program';
          return (
            <div
              key={key}
              className={cls}
              title={tooltip(p)}
              style={{ left: box.left, width: box.width, borderLeftColor: genreColor(p.category || channel.group) }}
            >
              <span className="mini-guide-program-title">{p.title}</span>
            </div>
          );
        })}
        {nowOffsetPx >= 0 && nowOffsetPx <= gridWidthPx && (
          <div className="mini-guide-row-now" style={{ left: nowOffsetPx }} />
        )}
      </div>
    </div>
  );
}

export const MiniGuideRow = memo(MiniGuideRowImpl);
