import v8 from 'node:v8';
import vm from 'node:vm';
import { describe, expect, test } from 'vitest';
import { channel, programme } from '../../tests/builders';
import { packPrograms } from './columns';
import { PackedProgramMap } from './packedMap';
import { hasPrograms } from './programs';
import type { Program } from './types';

// Channel "a" straddles the first two batches and comes back in the third; each channel's starts
// run backwards in places, so its list needs the sort.
const all: Program[] = [];
const add = (channel: string, starts: number[], extra: Partial<Program> = {}) => {
  for (const s of starts) all.push(programme(channel, s, s + 1, extra));
};
add('c', [5, 3, 4]);
add('a', [9, 1], { description: 'shared' });
add('a', [2]);
add('b', [7, 6], { category: 'news' });
add('a', [0]);
const batches = [all.slice(0, 4), all.slice(4, 7), all.slice(7)];

const builtMap = () => {
  const map = new Map<string, Program[]>();
  for (const p of all) map.set(p.channelId, [...(map.get(p.channelId) ?? []), p]);
  for (const l of map.values()) l.sort((x, y) => x.startTime - y.startTime);
  return map;
};

const packedMap = () => {
  const map = new PackedProgramMap();
  for (const b of batches) map.add(packPrograms(b));
  return map;
};

describe('programme map built on read', () => {
  // Each way of reading must give what a fully built map holds, whatever was read before.
  const reads: Array<[string, (m: Map<string, Program[]>) => unknown]> = [
    ['get of each key', (m) => ['a', 'b', 'c', 'none'].map((k) => m.get(k))],
    ['entries', (m) => [...m.entries()]],
    ['iteration', (m) => [...m]],
    ['values', (m) => [...m.values()]],
    ['keys and size', (m) => [[...m.keys()], m.size]],
    [
      'forEach',
      (m) => {
        const seen: unknown[] = [];
        m.forEach((list, key, self) => seen.push([key, list, self === m]));
        return seen;
      },
    ],
    ['a copy', (m) => [...new Map(m)]],
  ];
  test.each(reads)('%s reads as the built map, before and after other reads', (_, read) => {
    const expected = read(builtMap());
    expect(read(packedMap())).toEqual(expected);
    const warmed = packedMap();
    warmed.get('a');
    expect(read(warmed)).toEqual(expected);
    expect(read(warmed)).toEqual(expected);
  });

  test('a list read twice is the same list; programmes share their channel key and strings', () => {
    const map = packedMap();
    const a = map.get('a')!;
    expect(map.get('a')).toBe(a);
    expect(a.map((p) => p.id)).toEqual(['a-0', 'a-1', 'a-2', 'a-9']);
    expect(a.every((p) => p.channelId === 'a')).toBe(true);
  });

  test('set and delete replace a key that was never built; clear empties it', () => {
    const map = packedMap();
    const mine = [programme('b', 100, 101)];
    map.set('b', mine);
    map.delete('c');
    expect(map.get('b')).toBe(mine);
    expect([...map.keys()]).toEqual(['a', 'b']);
    expect(map.countOf('b')).toBe(1);
    map.clear();
    expect([map.size, map.get('a'), [...map]]).toEqual([0, undefined, []]);
  });

  test('counts answer without building, for packed and plain maps alike', () => {
    const map = packedMap();
    expect(['a', 'b', 'c', 'none'].map((k) => map.countOf(k))).toEqual([4, 2, 3, 0]);
    for (const m of [map, builtMap(), new Map([['a', [] as Program[]]])]) {
      const plainEmpty = !(m instanceof PackedProgramMap) && m.get('a')?.length === 0;
      expect(hasPrograms(m, channel('a'))).toBe(!plainEmpty);
      expect(hasPrograms(m, channel('none'))).toBe(false);
    }
    expect(map.get('a')).toHaveLength(4);
    expect(map.countOf('a')).toBe(4);
  });
});

describe('a map with lists still to build', () => {
  // Structured clone copies raw entries: an unbuilt list must fail the copy, never arrive empty.
  test('refuses a structured clone until every list is built, then clones as the built map', () => {
    const map = packedMap();
    map.get('a');
    expect(() => structuredClone(map)).toThrow(/could not be cloned/);
    for (const key of map.keys()) map.get(key);
    expect([...structuredClone(map)]).toEqual([...builtMap()]);
  });
});

describe('merging a loaded guide over the one shown', () => {
  // What the store did before: a copy of the shown map with every loaded entry set over it.
  const setOver = (base: Map<string, Program[]>, loaded: Map<string, Program[]>) => {
    const out = new Map(base);
    for (const [key, list] of loaded) out.set(key, list);
    return out;
  };
  const loaded = () => {
    const map = new PackedProgramMap();
    map.add(packPrograms([programme('b', 50, 51), programme('d', 3, 4), programme('d', 1, 2)]));
    map.add(packPrograms([programme('b', 40, 41)]));
    return map;
  };
  const bases: Array<[string, () => Map<string, Program[]>]> = [
    ['an unbuilt packed map', packedMap],
    // Only "b" left to build, and the loaded guide replaces it.
    [
      'a packed map partly built',
      () => {
        const m = packedMap();
        m.get('a');
        m.get('c');
        return m;
      },
    ],
    ['a plain map', builtMap],
    ['an empty map', () => new Map()],
  ];
  test.each(bases)('over %s it reads as setting each entry over a copy', (_, base) => {
    const expected = setOver(base(), loaded());
    const shown = base();
    const merged = PackedProgramMap.merged(shown, loaded());
    expect(['a', 'b', 'c', 'd'].map((k) => merged.countOf(k))).toEqual(
      ['a', 'b', 'c', 'd'].map((k) => expected.get(k)?.length ?? 0),
    );
    expect([...merged]).toEqual([...expected]);
    // The shown map is left as it was.
    expect([...shown]).toEqual([...base()]);
  });
});

describe('what a map holds in batches', () => {
  /** A guide of `channels` channels, `perBatch` of them to a batch, three programmes each. */
  const guide = (channels: number, perBatch: number, title = 'T') => {
    const map = new PackedProgramMap();
    for (let from = 0; from < channels; from += perBatch) {
      const batch: Program[] = [];
      for (let c = from; c < Math.min(channels, from + perBatch); c++) {
        for (const s of [2, 0, 1]) batch.push(programme('ch' + c, s, s + 1, { title }));
      }
      map.add(packPrograms(batch));
    }
    return map;
  };

  test('a batch is let go once every key pointing into it is built, set or deleted', () => {
    const map = guide(6, 2);
    const whole = map.retained();
    expect(whole.batches).toBe(3);
    map.get('ch0');
    expect(map.retained().batches).toBe(3);
    map.get('ch1');
    map.set('ch2', []);
    map.delete('ch3');
    expect(map.retained()).toEqual({ batches: 1, bytes: whole.bytes / 3 });
    expect(map.get('ch4')).toHaveLength(3);
    expect([map.retained(), map.countOf('ch5')]).toEqual([{ batches: 1, bytes: whole.bytes / 3 }, 3]);
  });

  // Merged as the four-hourly refresh does, each time with a few lists read in between.
  const refreshes: Array<[string, (round: number) => PackedProgramMap, number]> = [
    ['the whole guide refreshed', (round) => guide(40, 10, 'R' + round), 4],
    // Only the first batch's channels come again: the other batches stay, the first is replaced.
    ['a quarter of it refreshed', (round) => guide(10, 10, 'R' + round), 4],
  ];
  test.each(refreshes)('%s twelve times holds as many batches as one guide', (_, refreshed, batches) => {
    let shown: Map<string, Program[]> = guide(40, 10);
    const held: number[] = [];
    for (let round = 0; round < 12; round++) {
      for (const key of ['ch0', 'ch11', 'ch39']) shown.get(key);
      shown = PackedProgramMap.merged(shown, refreshed(round));
      held.push((shown as PackedProgramMap).retained().batches);
    }
    expect(new Set(held)).toEqual(new Set([batches]));
    expect(shown.get('ch0')![0].title).toBe('R11');
    expect(shown.get('ch39')).toHaveLength(3);
  });
  test('a channel the refreshes leave out, never read, keeps its programmes but not its batch', () => {
    let shown: Map<string, Program[]> = guide(40, 10);
    const held: number[] = [];
    for (let round = 0; round < 12; round++) {
      const refreshed = guide(40, 10, 'R' + String(round).padStart(2, '0'));
      refreshed.delete('ch1');
      shown = PackedProgramMap.merged(shown, refreshed);
      held.push((shown as PackedProgramMap).retained().bytes);
    }
    const one = guide(40, 10).retained().bytes;
    // One guide's batches and the left-out channel's own few programmes.
    expect(Math.max(...held)).toBeLessThan(one * 1.2);
    expect(new Set(held.slice(1)).size).toBe(1);
    expect(shown.get('ch1')!.map((p) => p.title)).toEqual(['T', 'T', 'T']);
    expect(shown.get('ch0')![0].title).toBe('R11');
  });

  test('built lists and keys hold their own strings, not the text of the batch they came from', () => {
    v8.setFlagsFromString('--expose-gc');
    const gc = vm.runInNewContext('gc') as () => void;
    const heap = () => {
      gc();
      return process.memoryUsage().heapUsed;
    };
    const before = heap();
    const map = new PackedProgramMap();
    // Each batch: a channel read with a long key and title, and one with 1 MB of descriptions,
    // set over before it is ever read.
    for (let b = 0; b < 30; b++) {
      const big = Array.from({ length: 100 }, (_, i) =>
        programme(`big${b}`, i, i + 1, { description: `${b}-${i}`.padEnd(10_000, 'x') }),
      );
      map.add(
        packPrograms([programme(`channel.number.${b}.example`, 0, 1, { title: `A title long enough ${b}` }), ...big]),
      );
      map.set(`big${b}`, []);
    }
    const lists = [...map.values()];
    expect(map.retained().batches).toBe(0);
    // Kept, 30 batches of 1 MB of text would be held through the views.
    expect(heap() - before).toBeLessThan(10e6);
    expect(lists.length).toBe(60);
  });
});
