// Bringing a time into view: the time lands a quarter of the visible timeline from its left edge.
import { useCallback, useRef, type RefObject } from 'react';
import { CHANNEL_COLUMN_WIDTH, timeToX } from '../components/timeline';

/** scrollLeft that puts `time` a quarter of the visible timeline in, never below 0. */
export function scrollLeftForTime(time: number, windowStart: number, clientWidth: number): number {
  return Math.max(0, timeToX(time, windowStart) - (clientWidth - CHANNEL_COLUMN_WIDTH) / 4);
}

export interface GuideScroll {
  scrollToTime: (time: number, smooth?: boolean) => void;
  scrollToNow: (smooth?: boolean) => void;
}

export function useGuideScroll(containerRef: RefObject<HTMLElement | null>, windowStart: number): GuideScroll {
  // Read at call time, so the two functions stay the same across renders and window moves.
  const windowStartRef = useRef(windowStart);
  windowStartRef.current = windowStart;
  const scrollToTime = useCallback(
    (time: number, smooth = true) => {
      const el = containerRef.current;
      if (!el) return;
      const left = scrollLeftForTime(time, windowStartRef.current, el.clientWidth);
      el.scrollTo({ left, behavior: smooth ? 'smooth' : 'instant' });
    },
    [containerRef],
  );
  const scrollToNow = useCallback((smooth = true) => scrollToTime(Date.now(), smooth), [scrollToTime]);
  return { scrollToTime, scrollToNow };
}
