// One channel's programmes: only those overlapping the visible time range are drawn; a
// channel without programmes gets one no-data block as wide as the visible range.
import { memo, useCallback } from 'react';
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

  const shown = programsInRange(programs, visibleStart, visibleEnd);
  const keys = uniqueKeys(shown.map((p) => p.id));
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
          hasReminder={reminderKeys.has(reminderKey(channel.id, program.startTime))}
          isFollowed={followedKeys.has(followKey(program.title, channel.id))}
        />
      ))}
    </>
  );
}

export const EpgChannelRow = memo(EpgChannelRowInner);
