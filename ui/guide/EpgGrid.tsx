// The grid body: one absolutely placed row per virtual row, each holding its channel's blocks.
import { memo } from 'react';
import { channelPrograms } from '../guide-data/programs';
import type { Channel } from '../catalogue/types';
import type { Program, ProgramMap } from '../guide-data/types';
import { EpgChannelRow } from './EpgChannelRow';
import { uniqueKeys } from '../components/uniqueKeys';
import type { GridVirtualRow } from './gridTypes';
import { CHANNEL_COLUMN_WIDTH } from '../components/timeline';

export interface EpgGridProps {
  channels: readonly Channel[];
  programsByChannel: ProgramMap;
  epochStart: number;
  totalWidth: number;
  totalHeight: number;
  virtualRows: readonly GridVirtualRow[];
  visibleStart: number;
  visibleEnd: number;
  now: number;
  focusedProgramId: string | null;
  focusedChannelIndex: number;
  onProgramSelect: (program: Program, channel: Channel) => void;
  onProgramFocus: (channelIndex: number, programId: string) => void;
  onPlayChannel: (channel: Channel) => void;
  reminderKeys: ReadonlySet<string>;
  followedKeys: ReadonlySet<string>;
}

function EpgGridInner(props: EpgGridProps) {
  const { channels, programsByChannel, totalWidth, totalHeight, virtualRows } = props;
  const rows = virtualRows.filter((row) => channels[row.index] !== undefined);
  const keys = uniqueKeys(rows.map((row) => channels[row.index].id));
  return (
    <div className="epg-grid" style={{ left: CHANNEL_COLUMN_WIDTH, width: totalWidth, height: totalHeight }}>
      {rows.map((row, i) => {
        const channel = channels[row.index];
        return (
          <div key={keys[i]} className="epg-grid-row" style={{ top: row.start, height: row.size, width: totalWidth }}>
            <EpgChannelRow
              channel={channel}
              programs={channelPrograms(programsByChannel, channel)}
              epochStart={props.epochStart}
              now={props.now}
              visibleStart={props.visibleStart}
              visibleEnd={props.visibleEnd}
              focusedProgramId={props.focusedProgramId}
              focusedChannelIndex={props.focusedChannelIndex}
              onProgramSelect={props.onProgramSelect}
              onProgramFocus={props.onProgramFocus}
              onPlayChannel={props.onPlayChannel}
              channelIndex={row.index}
              reminderKeys={props.reminderKeys}
              followedKeys={props.followedKeys}
            />
          </div>
        );
      })}
    </div>
  );
}

export const EpgGrid = memo(EpgGridInner);
