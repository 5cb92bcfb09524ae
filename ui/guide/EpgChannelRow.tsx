// One channel's programmes: only those overlapping the visible time range are drawn; a
// channel without programmes gets one no-data block as wide as the visible range.
import { memo, useCallback, useMemo, useRef } from 'react';
import { followKey, reminderKey } from '../alerts/reminders';
import type { Channel } from '../catalogue/types';
import { airsAt, programsInRange } from '../guide-data/programs';
import type { Program } from '../guide-data/types';
import { EpgProgramBlock } from './EpgProgramBlock';
import { uniqueKeys } from '../components/uniqueKeys';
import { programWidth, programX, timeToX } from '../components/timeline';

export interface EpgChannelRowProps {
  channel: Channel;
  programs: readonly Program[];
  epochStart: number;
  now: number;
  visibleStart: number;
  visibleEnd: number;
  focusedProgramId: string | null;
  focusedChannelIndex: number;
  onProgramSelect: (program: Program, channel: Channel) => void;
  onProgramFocus: (channelIndex: number, programId: string) => void;
  onPlayChannel: (channel: Channel) => void;
  channelIndex: number;
  reminderKeys: ReadonlySet<string>;
  followedKeys: ReadonlySet<string>;
}

/**
 * The programmes in the visible range; the same array as at the last render while they are the
 * same ones. A sideways scroll moves the range every frame but changes the programmes shown only
 * every few hundred pixels, so the keys and markers derived from the list are not built again
 * for the frames between.
 */
function useShownPrograms(programs: readonly Program[], start: number, end: number): readonly Program[] {
  const last = useRef<readonly Program[] | null>(null);
  const next = programsInRange(programs, start, end);
  const previous = last.current;
  if (previous && previous.length === next.length && previous.every((p, i) => p === next[i])) return previous;
  last.current = next;
  return next;
}

function EpgChannelRowInner({
  channel,
  programs,
  epochStart,
  now,
  visibleStart,
  visibleEnd,
  focusedProgramId,
  focusedChannelIndex,
  onProgramSelect,
  onProgramFocus,
  onPlayChannel,
  channelIndex,
  reminderKeys,
  followedKeys,
}: EpgChannelRowProps) {
  const onBlockClick = useCallback(
    (program: Program) => {
      onProgramFocus(channelIndex, program.id);
      onProgramSelect(program, channel);
    },
    [channel, channelIndex, onProgramFocus, onProgramSelect],
  );
  const visibleLeftPx = timeToX(visibleStart, epochStart);

  if (programs.length === 0) {
    const focused = channelIndex === focusedChannelIndex;
    return (
      <button
        type="button"
        className={focused ? 'epg-no-data-block focused' : 'epg-no-data-block'}
        style={{ left: visibleLeftPx, width: timeToX(visibleEnd, epochStart) - visibleLeftPx }}
        onClick={() => onPlayChannel(channel)}
      >
        <span className="epg-no-data-text">
          {channel.streamUrl ? 'No Guide Data — Watch Channel' : 'No Guide Data'}
        </span>
      </button>
    );
  }

  const shown = useShownPrograms(programs, visibleStart, visibleEnd);
  const keys = useMemo(() => uniqueKeys(shown.map((p) => p.id)), [shown]);
  const marks = useMemo(
    () =>
      shown.map((p) => ({
        reminder: reminderKeys.has(reminderKey(channel.id, p.startTime)),
        followed: followedKeys.has(followKey(p.title, channel.id)),
      })),
    [shown, channel.id, reminderKeys, followedKeys],
  );
  const rowFocused = channelIndex === focusedChannelIndex;
  return (
    <>
      {shown.map((program, i) => (
        <EpgProgramBlock
          key={keys[i]}
          program={program}
          offsetPx={programX(program, epochStart)}
          widthPx={programWidth(program)}
          isNowPlaying={airsAt(program, now)}
          isFocused={rowFocused && program.id === focusedProgramId}
          onClick={onBlockClick}
          visibleLeftPx={visibleLeftPx}
          channelGroup={channel.group}
          hasReminder={marks[i].reminder}
          isFollowed={marks[i].followed}
        />
      ))}
    </>
  );
}

export const EpgChannelRow = memo(EpgChannelRowInner);
