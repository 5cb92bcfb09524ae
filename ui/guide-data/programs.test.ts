import { describe, expect, it } from 'vitest';
import type { Program } from './types';
import { airingIndex, airingProgram, programAfter } from './programs';

const MIN = 60_000;
const T = Date.UTC(2026, 0, 15, 12, 0);
const p = (id: string, start: number, end: number): Program => ({
  id,
  channelId: 'c',
  title: id,
  startTime: T + start * MIN,
  endTime: T + end * MIN,
});

describe('now and next', () => {
  it.each([
    { what: 'no programmes', list: [], now: 0, current: undefined, next: undefined },
    {
      what: 'none airing, later ones exist: no next either',
      list: [p('a', 30, 60), p('b', 60, 90)],
      now: 10,
      current: undefined,
      next: undefined,
    },
    { what: 'back to back', list: [p('a', 0, 30), p('b', 30, 60)], now: 10, current: 'a', next: 'b' },
    { what: 'a gap is skipped', list: [p('a', 0, 30), p('b', 45, 60)], now: 10, current: 'a', next: 'b' },
    {
      what: 'an overlapping one is not next',
      list: [p('a', 0, 30), p('x', 20, 40), p('b', 30, 60)],
      now: 10,
      current: 'a',
      next: 'b',
    },
    {
      what: 'end instant is not airing',
      list: [p('a', 0, 30), p('b', 30, 60)],
      now: 30,
      current: 'b',
      next: undefined,
    },
  ])('$what', ({ list, now, current, next }) => {
    const cur = airingProgram(list, T + now * MIN);
    expect(cur?.id).toBe(current);
    expect(cur ? programAfter(list, cur)?.id : undefined).toBe(next);
  });

  it('airingIndex falls back to the first programme, and -1 for none', () => {
    expect(airingIndex([], T)).toBe(-1);
    expect(airingIndex([p('a', 30, 60), p('b', 60, 90)], T + 70 * MIN)).toBe(1);
    expect(airingIndex([p('a', 30, 60), p('b', 60, 90)], T + 200 * MIN)).toBe(0);
  });
});
