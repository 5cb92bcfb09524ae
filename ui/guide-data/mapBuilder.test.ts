import { describe, expect, test } from 'vitest';
import { programme } from '../../tests/builders';
import { packPrograms } from './columns';
import { MapBuilder } from './mapBuilder';
import type { Program } from './types';

// Enough programmes that the build runs over many slices and page tasks.
const channels = ['c', 'a', 'b'];
const all: Program[] = [];
for (let i = 0; i < 30_000; i++) {
  const channel = channels[i % 3];
  // Each channel's starts run backwards in every block of ten, so its list needs the sort.
  const start = Math.floor(i / 30) * 100 + (9 - (Math.floor(i / 3) % 10));
  all.push(programme(channel, start, start + 1, i % 2 ? { description: 'd' + i } : { category: 'k' }));
}

const sortedMap = (list: Program[]) => {
  const map = new Map<string, Program[]>();
  for (const p of list) map.set(p.channelId, [...(map.get(p.channelId) ?? []), p]);
  for (const l of map.values()) l.sort((x, y) => x.startTime - y.startTime);
  return map;
};

describe('map builder', () => {
  test('batches added while it builds give one map: channels in first-programme order, lists sorted', async () => {
    const builder = new MapBuilder();
    builder.add(packPrograms(all.slice(0, 12_000)));
    await Promise.resolve();
    builder.add(packPrograms(all.slice(12_000, 12_001)));
    builder.add(packPrograms(all.slice(12_001)));
    const map = await builder.finish();
    expect([...map.keys()]).toEqual(['c', 'a', 'b']);
    expect(map).toEqual(sortedMap(all));
  });

  test('a stopped build drops what is queued and takes no more batches', async () => {
    const builder = new MapBuilder();
    builder.add(packPrograms(all.slice(0, 6))); // built at once, in the caller's task
    builder.add(packPrograms(all.slice(6, 9)));
    builder.stop();
    builder.add(packPrograms(all.slice(9, 12)));
    const ids = (map: Map<string, Program[]>) => [...map.values()].flat().map((p) => p.id);
    expect(ids(await builder.finish())).toEqual(ids(sortedMap(all.slice(0, 6))));
  });
});
