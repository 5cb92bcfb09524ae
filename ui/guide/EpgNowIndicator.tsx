// The red line at the current time, over the header and the rows, letting clicks through.
import { memo } from 'react';
import { CHANNEL_COLUMN_WIDTH, timeToX } from '../components/timeline';

export interface EpgNowIndicatorProps {
  epochStart: number;
  now: number;
  totalHeight: number;
}

function EpgNowIndicatorInner({ epochStart, now, totalHeight }: EpgNowIndicatorProps) {
  return (
    <div
      className="epg-now-indicator"
      style={{ left: timeToX(now, epochStart) + CHANNEL_COLUMN_WIDTH, height: totalHeight }}
    >
      <div className="epg-now-handle" />
    </div>
  );
}

export const EpgNowIndicator = memo(EpgNowIndicatorInner);
