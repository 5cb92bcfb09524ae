import 'fake-indexeddb/auto';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { EPG_CACHE_TTL_MS, epgCacheKey, readEPGCache, readEPGCacheRecord, writeEPGCache, openEPGCache } from './cache';
import { loadCachedEPG } from './workerRun';
import type { Program } from './types';

const p = (channelId: string, start: number): Program => ({
  id: `${channelId}-${start}`,
  channelId,
  title: 'T',
  startTime: start,
  endTime: start + 1,
});

afterEach(() => vi.useRealTimers());

async function putRaw(record: unknown) {
  const db = await openEPGCache();
  await new Promise<void>((resolve) => {
    const tx = db.transaction('epg', 'readwrite');
    tx.objectStore('epg').put(record);
    tx.oncomplete = () => resolve();
  });
  db.close();
}

describe('guide cache', () => {
  test.each([
    [undefined, 'programs'],
    ['', 'programs'],
    ['c1', 'programs-c1'],
  ])('key for %j is %s', (id, key) => {
    expect(epgCacheKey(id)).toBe(key);
  });

  test('round trip keeps order, fields and absent optionals', async () => {
    const withDesc: Program = { ...p('b', 5), description: 'd' };
    const map = new Map([
      ['b', [withDesc]],
      ['a', [p('a', 1), p('a', 2)]],
    ]);
    await writeEPGCache(map, 'rt');
    const back = await readEPGCache('rt');
    expect(back).toEqual(map);
    expect([...back!.keys()]).toEqual(['b', 'a']);
    expect('category' in back!.get('b')![0]).toBe(false);
  });

  test('exactly six hours is fresh; one millisecond more is stale and the record stays', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000_000_000);
    await writeEPGCache(new Map([['a', [p('a', 1)]]]), 'ttl');
    vi.setSystemTime(1_000_000_000_000 + EPG_CACHE_TTL_MS);
    expect(await readEPGCache('ttl')).not.toBeNull();
    vi.setSystemTime(1_000_000_000_000 + EPG_CACHE_TTL_MS + 1);
    expect(await readEPGCache('ttl')).toBeNull();
    expect((await readEPGCacheRecord('ttl'))?.key).toBe('programs-ttl');
    // a stamp in the future (clock set back) is fresh
    vi.setSystemTime(1_000_000_000_000 - 5_000);
    expect(await readEPGCache('ttl')).not.toBeNull();
  });

  test('never-loaded connection misses; empty map round-trips as empty, not null', async () => {
    expect(await readEPGCache('never')).toBeNull();
    await writeEPGCache(new Map(), 'empty');
    expect(await readEPGCache('empty')).toEqual(new Map());
  });

  test('two connections keep two records', async () => {
    await writeEPGCache(new Map([['x', [p('x', 1)]]]), 'one');
    await writeEPGCache(new Map([['y', [p('y', 1)]]]), 'two');
    expect([...(await readEPGCache('one'))!.keys()]).toEqual(['x']);
    expect([...(await readEPGCache('two'))!.keys()]).toEqual(['y']);
  });

  test.each([
    ['data not a list', { key: 'programs-bad', timestamp: Date.now(), data: 'nope' }],
    ['pair of the wrong shape', { key: 'programs-bad', timestamp: Date.now(), data: [['a']] }],
    ['list that is not a list', { key: 'programs-bad', timestamp: Date.now(), data: [['a', 3]] }],
    ['timestamp not a number', { key: 'programs-bad', timestamp: 'x', data: [] }],
  ])('%s reads as a miss', async (_name, record) => {
    await putRaw(record);
    expect(await readEPGCache('bad')).toBeNull();
  });

  test('a value that cannot be stored is swallowed', async () => {
    const bad = new Map([['a', [{ ...p('a', 1), title: (() => 1) as unknown as string }]]]);
    await expect(writeEPGCache(bad, 'fn')).resolves.toBeUndefined();
  });

  test('loadCachedEPG reports before and after a hit', async () => {
    await writeEPGCache(
      new Map([
        ['a', [p('a', 1)]],
        ['b', [p('b', 1)]],
      ]),
      'progress',
    );
    const texts: string[] = [];
    expect((await loadCachedEPG((t) => texts.push(t), 'progress'))?.size).toBe(2);
    expect(await loadCachedEPG((t) => texts.push(t), 'missing')).toBeNull();
    expect(texts).toEqual(['Loading cached guide...', 'Loaded 2 channels from cache', 'Loading cached guide...']);
  });
});

describe('without IndexedDB', () => {
  test('reads miss and writes do nothing', async () => {
    const saved = globalThis.indexedDB;
    // @ts-expect-error removing the platform object
    delete globalThis.indexedDB;
    try {
      expect(await readEPGCache('x')).toBeNull();
      await expect(writeEPGCache(new Map(), 'x')).resolves.toBeUndefined();
    } finally {
      globalThis.indexedDB = saved;
    }
  });
});
