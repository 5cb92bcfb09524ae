// The sticky time header: the "Channels" corner cell and one label per half hour.
import { memo, useMemo } from 'react';
import { timeSlots, timeToX } from '../components/timeline';

export interface EpgTimeHeaderProps {
  epochStart: number;
  epochEnd: number;
  totalWidth: number;
}

function EpgTimeHeaderInner({ epochStart, epochEnd, totalWidth }: EpgTimeHeaderProps) {
  const slots = useMemo(() => timeSlots(epochStart, epochEnd), [epochStart, epochEnd]);
  return (
    <div className="epg-time-header" style={{ width: totalWidth + 200 }}>
      <div className="epg-corner-cell">
        <span className="epg-corner-text">Channels</span>
      </div>
      <div className="epg-time-strip" style={{ width: totalWidth }}>
        {slots.map((slot) => (
          <div key={slot.time} className="epg-time-slot" style={{ left: timeToX(slot.time, epochStart) }}>
            <span className="epg-time-label">{slot.label}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

export const EpgTimeHeader = memo(EpgTimeHeaderInner);
