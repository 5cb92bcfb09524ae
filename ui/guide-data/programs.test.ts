import { describe, expect, it } from 'vitest';
import type { Program } from './types';
import { airingIndex, airingProgram, channelPrograms, NO_PROGRAMS, programAfter, programsInRange } from './programs';
import { programme } from '../../tests/builders';

const MIN = 60_000;
const T = Date.UTC(2026, 0, 15, 12, 0);
const p = (id: string, start: number, end: number): Program =>
  programme('c', T + start * MIN, T + end * MIN, { id, title: id });
const ids = (list: readonly Program[]) => list.map((x) => x.id);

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
    {
      what: 'a long programme holding a short one that is over',
      list: [p('a', 0, 180), p('b', 10, 20), p('c', 180, 210)],
      now: 65,
      current: 'a',
      next: 'c',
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

describe('programsInRange', () => {
  const q = (s: number, e: number) => ({ id: `${s}`, startTime: s * MIN, endTime: e * MIN });
  const list = [q(0, 30), q(30, 60), q(60, 90), q(90, 120), q(120, 180)];
  const range = (start: number, end: number) => programsInRange(list, start * MIN, end * MIN).map((x) => x.id);

  it.each([
    ['ends exactly at the range start: out', 30, 60, ['30']],
    ['starts exactly at the range end: out', 0, 60, ['0', '30']],
    ['overlaps both ends', 45, 95, ['30', '60', '90']],
    ['inside one programme', 130, 140, ['120']],
    ['before everything', -60, -1, []],
    ['after everything', 180, 300, []],
    ['whole list', -1000, 1000, ['0', '30', '60', '90', '120']],
  ])('%s', (_what, start, end, expected) => {
    expect(range(start, end)).toEqual(expected);
  });

  it('returns an empty list as it is', () => {
    const empty: ReturnType<typeof q>[] = [];
    expect(programsInRange(empty, 0, 10)).toBe(empty);
  });
});

describe('overlapping programmes', () => {
  // A three-hour film with a news slot and a magazine inside it, then the late show.
  const film = p('film', 0, 180);
  const list = [film, p('news', 10, 20), p('magazine', 20, 50), p('late', 180, 210)];

  it.each([
    [
      'the mini guide 65 minutes into the film (35 minutes in to 4 hours 5 minutes in)',
      35,
      245,
      ['film', 'magazine', 'late'],
    ],
    ['a moment inside the film only', 65, 70, ['film']],
    ['a moment inside the news slot', 15, 16, ['film', 'news']],
    ['from the end of the magazine', 50, 60, ['film']],
    ['after the film', 200, 300, ['late']],
    ['before everything', -10, 0, []],
  ])('%s', (_what, start, end, expected) => {
    expect(ids(programsInRange(list, T + start * MIN, T + end * MIN))).toEqual(expected);
  });

  it.each([
    ['inside the film only', 65, 'film'],
    ['inside the news slot: the first in list order', 15, 'film'],
    ['the late show', 185, 'late'],
  ])('airs at a moment %s', (_what, at, expected) => {
    expect(list[airingIndex(list, T + at * MIN)].id).toBe(expected);
    expect(airingProgram(list, T + at * MIN)?.id).toBe(expected);
  });

  it('a later programme airing inside an earlier one that is over is found', () => {
    const nested = [p('short', 0, 5), p('long', 5, 200), p('a', 10, 20), p('b', 20, 30), p('c', 30, 40)];
    expect(airingProgram(nested, T + 100 * MIN)?.id).toBe('long');
    expect(airingIndex(nested, T + 100 * MIN)).toBe(1);
    expect(ids(programsInRange(nested, T + 100 * MIN, T + 110 * MIN))).toEqual(['long']);
  });

  it('agrees with a plain scan on random lists with overlaps', () => {
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31;
      return seed % n;
    };
    for (let round = 0; round < 300; round++) {
      const starts = Array.from({ length: random(12) }, () => random(300)).sort((a, b) => a - b);
      const programs = starts.map((s, i) => p(`${i}`, s, s + 1 + random(random(4) === 0 ? 240 : 40)));
      const start = T + (random(360) - 30) * MIN;
      const end = start + random(120) * MIN;
      const expected = programs.filter((x) => x.endTime > start && x.startTime < end);
      expect(ids(programsInRange(programs, start, end)), JSON.stringify({ starts, round })).toEqual(ids(expected));
      const airing = programs.findIndex((x) => x.startTime <= start && start < x.endTime);
      expect(airingIndex(programs, start)).toBe(programs.length === 0 ? -1 : Math.max(0, airing));
    }
  });
});

describe('channelPrograms', () => {
  const list = [p('a', 0, 30)];
  const map = new Map([
    ['bbc1.uk', list],
    ['m3u-2', list],
  ]);
  it.each([
    { what: 'under its guide id', channel: { id: 'm3u-1', epgId: 'bbc1.uk' }, expected: list },
    { what: 'under its own id without a guide id', channel: { id: 'm3u-2' }, expected: list },
    {
      what: 'the shared empty list without programmes',
      channel: { id: 'm3u-3', epgId: 'none' },
      expected: NO_PROGRAMS,
    },
  ])('finds a channel $what', ({ channel, expected }) => {
    expect(channelPrograms(map, { name: 'x', streamUrl: 'u', number: 0, ...channel })).toBe(expected);
  });
});
