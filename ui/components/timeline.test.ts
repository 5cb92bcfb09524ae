// Time axis helpers. The zone is fixed so that local hours and daylight-saving changes are known.
process.env.TZ = 'Europe/London';

import { afterEach, describe, expect, it } from 'vitest';
import {
  formatClock,
  formatTimeRange,
  guideWindowEnd,
  guideWindowStart,
  programProgress,
  programWidth,
  programX,
  timeSlots,
  timeToX,
  visibleRangeOf,
  xToTime,
} from './timeline';

const HOUR = 3_600_000;
const MIN = 60_000;
const local = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

describe('guide window', () => {
  it('runs from 6 hours before the start of the hour to 24 hours after it', () => {
    const now = local(2026, 6, 10, 14, 37);
    expect(guideWindowStart(now)).toBe(local(2026, 6, 10, 8));
    expect(guideWindowEnd(now)).toBe(local(2026, 6, 11, 14));
    const slots = timeSlots(guideWindowStart(now), guideWindowEnd(now));
    expect(slots).toHaveLength(61);
    expect(slots[0].label).toBe('8:00 AM');
    expect(slots[60].label).toBe('2:00 PM');
    expect(timeToX(guideWindowEnd(now), guideWindowStart(now))).toBe(7200);
  });

  it.each([
    // spring forward: 01:00 GMT becomes 02:00 BST, so the 1 AM labels are skipped
    ['spring', local(2026, 3, 28, 22, 37), '4:00 PM', '11:00 PM', ['12:30 AM', '2:00 AM']],
    // fall back: 02:00 BST becomes 01:00 GMT, so the 1 AM labels repeat
    ['autumn', local(2026, 10, 24, 22, 5), '4:00 PM', '9:00 PM', ['1:30 AM', '1:00 AM']],
  ])('stays 30 hours long across a daylight-saving change (%s)', (_what, now, first, last, around) => {
    const start = guideWindowStart(now);
    const end = guideWindowEnd(now);
    expect(end - start).toBe(30 * HOUR);
    const labels = timeSlots(start, end).map((s) => s.label);
    expect(labels).toHaveLength(61);
    expect(labels[0]).toBe(first);
    expect(labels[60]).toBe(last);
    expect(labels.join('|')).toContain(around.join('|'));
  });
});

describe('pixels', () => {
  const w = local(2026, 6, 10, 8);
  it.each([
    ['window start', w, 0],
    ['one hour later', w + HOUR, 240],
    ['half a minute later', w + MIN / 2, 2],
    ['two hours before', w - 2 * HOUR, -480],
  ])('timeToX at %s', (_what, time, x) => {
    expect(timeToX(time, w)).toBe(x);
    expect(xToTime(x, w)).toBe(time);
  });

  it('measures programmes without rounding', () => {
    expect(programWidth({ startTime: w, endTime: w + 5 * MIN })).toBe(20);
    expect(programWidth({ startTime: w, endTime: w + 90_000 })).toBe(6);
    expect(programX({ startTime: w - HOUR }, w)).toBe(-240);
  });

  it('visible range is scrollLeft to scrollLeft + width − the channel column', () => {
    expect(visibleRangeOf({ scrollLeft: 240, clientWidth: 1280 }, w)).toEqual({
      startTime: w + HOUR,
      endTime: w + HOUR + (1080 / 4) * MIN,
    });
  });
});

describe('progress and time text', () => {
  const prog = { startTime: 1000, endTime: 3000 };
  it.each([
    [0, 0],
    [1000, 0],
    [1500, 25],
    [3000, 100],
    [9000, 100],
  ])('at %d → %d', (now, pct) => expect(programProgress(prog, now)).toBe(pct));

  it('formats a range as h:mm a - h:mm a', () => {
    expect(formatTimeRange(local(2026, 6, 10, 21, 30), local(2026, 6, 10, 22))).toBe('9:30 PM - 10:00 PM');
    expect(formatTimeRange(local(2026, 6, 10, 0, 5), local(2026, 6, 10, 12))).toBe('12:05 AM - 12:00 PM');
  });
});

describe('clock text', () => {
  const saved = process.env.TZ;
  afterEach(() => {
    process.env.TZ = saved;
  });
  it.each([
    ['2026-01-15T21:05:00Z', '9:05 PM'],
    ['2026-01-15T00:00:00Z', '12:00 AM'],
    ['2026-01-15T12:30:00Z', '12:30 PM'],
    ['2026-01-15T09:07:00Z', '9:07 AM'],
  ])('%s reads %s', (iso, text) => {
    process.env.TZ = 'UTC';
    expect(formatClock(Date.parse(iso))).toBe(text);
  });
});
