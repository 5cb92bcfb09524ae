import { afterEach, describe, expect, it } from 'vitest';
import type { Channel } from '../catalogue/types';
import { programMiddle } from '../guide-data/programs';
import type { Program } from '../guide-data/types';
import {
  firstShownRow,
  miniGuideChannelList,
  miniGuideTimeMarks,
  miniGuideWindow,
  nowLineShown,
  programBox,
  shiftForMiddle,
} from './miniGuideModel';
import { channel } from '../../tests/builders';

const ch = (id: string): Channel => channel(id, { streamUrl: `http://x/${id}` });
const MIN = 60_000;
const HOUR = 60 * MIN;

describe('rows shown around the focus', () => {
  it.each([
    { focus: 10, length: 30, rows: [8, 12] },
    { focus: 1, length: 30, rows: [0, 4] },
    { focus: 0, length: 30, rows: [0, 4] },
    { focus: 29, length: 30, rows: [25, 29] },
    { focus: 28, length: 30, rows: [25, 29] },
    { focus: 2, length: 3, rows: [0, 2] },
  ])('focus $focus of $length shows rows $rows', ({ focus, length, rows }) => {
    const first = firstShownRow(focus, length);
    expect([first, Math.min(length, first + 5) - 1]).toEqual(rows);
  });
});

describe('channel list', () => {
  const a = ch('a');
  const b = ch('b');
  const c = ch('c');
  it.each([
    { what: 'playing channel in the list', noSearch: [a, b, c], current: 'b', ids: ['a', 'b', 'c'], index: 1 },
    { what: 'filtered out but known: put first', noSearch: [a, c], current: 'b', ids: ['b', 'a', 'c'], index: 0 },
    { what: 'unknown channel', noSearch: [a, c], current: 'zz', ids: ['a', 'c'], index: 0 },
  ])('$what', ({ noSearch, current, ids, index }) => {
    const r = miniGuideChannelList(noSearch, [a, b, c], current);
    expect(r.channelList.map((x) => x.id)).toEqual(ids);
    expect(r.currentIndexInList).toBe(index);
  });
});

describe('time marks', () => {
  const saved = process.env.TZ;
  afterEach(() => {
    process.env.TZ = saved;
  });

  it.each([
    {
      tz: 'Europe/London',
      local: '2026-01-15T21:05:00Z', // London is UTC+0 in January
      labels: ['9 PM', '9:30', '10 PM', '10:30', '11 PM', '11:30', '12 AM'],
      now: '9 PM',
    },
    {
      tz: 'America/New_York',
      local: '2026-01-16T02:05:00Z', // 21:05 local, UTC−5
      labels: ['9 PM', '9:30', '10 PM', '10:30', '11 PM', '11:30', '12 AM'],
      now: '9 PM',
    },
    {
      tz: 'Asia/Kathmandu',
      local: '2026-01-15T15:20:00Z', // 21:05 local, UTC+5:45: marks at quarter past and quarter to
      labels: ['8:45', '9:15', '9:45', '10:15', '10:45', '11:15', '11:45'],
      now: '9:15',
    },
  ])('at 21:05 in $tz', ({ tz, local, labels, now }) => {
    process.env.TZ = tz;
    const guideNow = Date.parse(local);
    expect(new Date(guideNow).getHours()).toBe(21);
    const win = miniGuideWindow(guideNow, 0);
    const marks = miniGuideTimeMarks(win.start, win.end, guideNow);
    expect(marks.map((m) => m.label)).toEqual(labels);
    expect(marks.filter((m) => m.isNow).map((m) => m.label)).toEqual([now]);
    // each mark sits at its minutes from the window start times four
    for (const m of marks) expect(m.left).toBe(((m.time - win.start) / MIN) * 4);
  });
});

describe('window geometry', () => {
  const now = Date.UTC(2026, 0, 15, 21, 0);
  const prog = (start: number, end: number): Program => ({
    id: `p${start}`,
    channelId: 'c',
    title: 't',
    startTime: start,
    endTime: end,
  });

  it('spans 210 minutes, 840 px, with now 120 px in', () => {
    const win = miniGuideWindow(now, 0);
    expect(win).toEqual({ start: now - 30 * MIN, end: now + 3 * HOUR, width: 840, nowOffset: 120 });
    expect(nowLineShown(win)).toBe(true);
  });

  it.each([
    {
      what: 'short programme drawn 20 px wide',
      p: prog(now + 10 * MIN, now + 13 * MIN),
      box: { left: 160, width: 20 },
    },
    {
      what: 'started before the window: from the left edge',
      p: prog(now - HOUR, now + 30 * MIN),
      box: { left: 0, width: 240 },
    },
    {
      what: 'runs past the window: to the right edge',
      p: prog(now + 2 * HOUR, now + 5 * HOUR),
      box: { left: 600, width: 240 },
    },
  ])('$what', ({ p, box }) => {
    expect(programBox(p, miniGuideWindow(now, 0))).toEqual(box);
  });

  it('three right moves over hour-long programmes shift the window to end 30 minutes past the middle', () => {
    const list = Array.from({ length: 8 }, (_, i) => prog(now + i * HOUR, now + (i + 1) * HOUR));
    let shift = 0;
    for (let i = 1; i <= 3; i++)
      shift = shiftForMiddle('right', programMiddle(list[i]), miniGuideWindow(now, shift), shift);
    const win = miniGuideWindow(now, shift);
    expect(win.start).toBe(now + 30 * MIN);
    expect(win.end).toBe(now + 4 * HOUR);
    expect(nowLineShown(win)).toBe(false);
  });

  it('a left move before the window start shifts it to start 30 minutes before the middle', () => {
    const win = miniGuideWindow(now, 0);
    const middle = now - HOUR;
    const shift = shiftForMiddle('left', middle, win, 0);
    expect(miniGuideWindow(now, shift).start).toBe(middle - 30 * MIN);
    // a move in the other direction leaves the window
    expect(shiftForMiddle('right', middle, win, 0)).toBe(0);
  });
});
