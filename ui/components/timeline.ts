// The guide's time axis: the guide window, times ↔ horizontal pixels, half-hour slots,
// progress, time-range text, a clock hook and the tracker of the visible time range. Pixels
// stay fractional; nothing here rounds.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { format, startOfHour } from 'date-fns';
import { enUS } from 'date-fns/locale';
import type { Program } from '../guide-data/types';

export const PX_PER_MINUTE = 4;
export const CHANNEL_COLUMN_WIDTH = 200;
export const TIME_HEADER_HEIGHT = 40;
export const MIN_PROGRAM_BLOCK_WIDTH = 40;
export const WINDOW_BEFORE_MS = 6 * 3_600_000;
export const WINDOW_AFTER_MS = 1440 * 60_000;
export const SLOT_MINUTES = 30;
export const INITIAL_VISIBLE_MS = 3 * 3_600_000;
export const CLOCK_INTERVAL_MS = 60_000;

const MS_PER_MINUTE = 60_000;

/** Start of the local hour that holds `now`, minus six hours (plain ms arithmetic, DST-proof). */
export function guideWindowStart(now: number): number {
  return startOfHour(now).getTime() - WINDOW_BEFORE_MS;
}

/** Start of the local hour that holds `now`, plus 1440 minutes. */
export function guideWindowEnd(now: number): number {
  return startOfHour(now).getTime() + WINDOW_AFTER_MS;
}

export function timeToX(time: number, windowStart: number): number {
  return ((time - windowStart) / MS_PER_MINUTE) * PX_PER_MINUTE;
}

export function xToTime(px: number, windowStart: number): number {
  return windowStart + (px / PX_PER_MINUTE) * MS_PER_MINUTE;
}

export function programWidth(program: Pick<Program, 'startTime' | 'endTime'>): number {
  return ((program.endTime - program.startTime) / MS_PER_MINUTE) * PX_PER_MINUTE;
}

export function programX(program: Pick<Program, 'startTime'>, windowStart: number): number {
  return timeToX(program.startTime, windowStart);
}

export interface TimeSlot {
  time: number;
  label: string;
}

export function formatClock(time: number): string {
  return format(time, 'h:mm a', { locale: enUS });
}

/** Slot times from `start` while at most `end`, `stepMinutes` apart, labelled "h:mm a". */
export function timeSlots(start: number, end: number, stepMinutes = SLOT_MINUTES): TimeSlot[] {
  const step = stepMinutes * MS_PER_MINUTE;
  const slots: TimeSlot[] = [];
  if (!(step > 0)) return slots;
  for (let t = start; t <= end; t += step) slots.push({ time: t, label: formatClock(t) });
  return slots;
}

export function formatTimeRange(start: number, end: number): string {
  return `${formatClock(start)} - ${formatClock(end)}`;
}

/** 0 at or before the start, 100 at or after the end, the unrounded share in between. */
export function programProgress(program: Pick<Program, 'startTime' | 'endTime'>, now: number): number {
  if (now <= program.startTime) return 0;
  if (now >= program.endTime) return 100;
  return ((now - program.startTime) / (program.endTime - program.startTime)) * 100;
}

/** The current time, replaced at every tick of an interval timer. */
export function useNow(intervalMs = CLOCK_INTERVAL_MS): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}

export interface TimeRange {
  startTime: number;
  endTime: number;
}

export interface VisibleTimeRange {
  visibleRangeRef: RefObject<TimeRange>;
  /** Reads the range from the container; true when it moved (the ref then holds a new object). */
  updateVisibleRange: () => boolean;
}

function sameRange(a: TimeRange, b: TimeRange): boolean {
  return a.startTime === b.startTime && a.endTime === b.endTime;
}

/**
 * The time range that the scroll container shows, kept in a ref so that scrolling updates it
 * without a render; the caller renders itself when it wants the new range drawn.
 *
 * Scrolling is the caller's to follow (it batches scroll events into frames); a vertical scroll
 * leaves the range where it was, and `updateVisibleRange` says so, so that such a frame needs no
 * render for the range. Changes that come
 * without a scroll event are followed here: a resize of the container (window resize, maximise,
 * fullscreen), a new container element, and a new or resized content element (an empty channel
 * list that fills). A resize observer on the container and its first child reports them after
 * layout, so nothing here forces a layout of its own; the ref is then updated and, when the
 * range moved, `onRangeChange` asks the caller to render. This is not a user scroll.
 */
export function useVisibleTimeRange(
  containerRef: RefObject<HTMLElement | null>,
  windowStart: number,
  onRangeChange?: () => void,
): VisibleTimeRange {
  const visibleRangeRef = useRef<TimeRange>({ startTime: windowStart, endTime: windowStart + INITIAL_VISIBLE_MS });
  const windowStartRef = useRef(windowStart);
  windowStartRef.current = windowStart;
  const onChangeRef = useRef(onRangeChange);
  onChangeRef.current = onRangeChange;

  const updateVisibleRange = useCallback(() => {
    const el = containerRef.current;
    if (!el) return false;
    const next = visibleRangeOf(el, windowStartRef.current);
    if (sameRange(next, visibleRangeRef.current)) return false;
    visibleRangeRef.current = next;
    return true;
  }, [containerRef]);

  const observed = useRef<{ el: HTMLElement; child: Element | null; observer: ResizeObserver } | null>(null);
  // After every render, only pointer comparisons: is the observer still on the right elements?
  useEffect(() => {
    const el = containerRef.current;
    const child = el?.firstElementChild ?? null;
    const current = observed.current;
    if (current && current.el === el && current.child === child) return;
    current?.observer.disconnect();
    observed.current = null;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const next = visibleRangeOf(el, windowStartRef.current);
      if (sameRange(next, visibleRangeRef.current)) return;
      visibleRangeRef.current = next;
      onChangeRef.current?.();
    });
    observer.observe(el);
    if (child) observer.observe(child);
    observed.current = { el, child, observer };
  });
  useEffect(
    () => () => {
      observed.current?.observer.disconnect();
      observed.current = null;
    },
    [],
  );
  return { visibleRangeRef, updateVisibleRange };
}

export function visibleRangeOf(el: Pick<HTMLElement, 'scrollLeft' | 'clientWidth'>, windowStart: number): TimeRange {
  const left = el.scrollLeft;
  const width = el.clientWidth - CHANNEL_COLUMN_WIDTH;
  return { startTime: xToTime(left, windowStart), endTime: xToTime(left + width, windowStart) };
}
