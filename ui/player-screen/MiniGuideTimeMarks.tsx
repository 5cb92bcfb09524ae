// The half-hour marks of the mini guide's time header.
import { memo, useMemo } from 'react';
import { miniGuideTimeMarks } from './miniGuideModel';

export interface MiniGuideTimeMarksProps {
  gridStartTime: number;
  gridEndTime: number;
  now: number;
}

function MiniGuideTimeMarksImpl({ gridStartTime, gridEndTime, now }: MiniGuideTimeMarksProps) {
  const marks = useMemo(() => miniGuideTimeMarks(gridStartTime, gridEndTime, now), [gridStartTime, gridEndTime, now]);
  return (
    <>
      {marks.map((m) => (
        <span
          key={m.time}
          className={m.isNow ? 'mini-guide-time-mark now' : 'mini-guide-time-mark'}
          style={{ left: m.left }}
        >
          {m.label}
        </span>
      ))}
    </>
  );
}

export const MiniGuideTimeMarks = memo(MiniGuideTimeMarksImpl);
