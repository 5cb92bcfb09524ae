import 'fake-indexeddb/auto';
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  EPG_CACHE_TTL_MS,
  deleteEPGCache,
  encodeCachePart,
  epgCacheKey,
  mapBatches,
  openEPGCache,
  putEPGCacheParts,
  readEPGCache,
  writeEPGCache,
} from './cache';
import { loadCachedEPG } from './workerRun';
import type { Program } from './types';
import { programme } from '../../tests/builders';

const p = (channelId: string, start: number): Program => programme(channelId, start, start + 1);

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function putRaw(record: unknown) {
  const db = await openEPGCache();
  await new Promise<void>((resolve) => {
    const tx = db.transaction('epg', 'readwrite');
    tx.objectStore('epg').put(record);
    tx.oncomplete = () => resolve();
  });
  db.close();
}

async function getRaw(key: string): Promise<{ key?: string } | undefined> {
  const db = await openEPGCache();
  try {
    return await new Promise((resolve, reject) => {
      const request = db.transaction('epg', 'readonly').objectStore('epg').get(key);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  } finally {
    db.close();
  }
}

/** How each transaction on `db` ended, in order. */
function watchTransactions(db: IDBDatabase): () => string[] {
  const transaction = db.transaction.bind(db);
  const ended: string[] = [];
  vi.spyOn(db, 'transaction').mockImplementation((...args: Parameters<IDBDatabase['transaction']>) => {
    const tx = transaction(...args);
    tx.addEventListener('complete', () => ended.push('complete'));
    tx.addEventListener('abort', () => ended.push('abort'));
    return tx;
  });
  return () => ended;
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
    expect((await getRaw('programs-ttl'))?.key).toBe('programs-ttl');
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

  test("deleting a removed connection's guide takes its record and every part, and no other", async () => {
    const big = new Map([['x', Array.from({ length: 3 }, (_, i) => p('x', i))]]);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const db = await openEPGCache();
    await putEPGCacheParts(db, await Promise.all([...mapBatches(big, 1)].map(encodeCachePart)), 'gone');
    await writeEPGCache(new Map([['y', [p('y', 1)]]]), 'kept');
    await writeEPGCache(new Map([['z', [p('z', 1)]]]));
    await deleteEPGCache('gone');
    await deleteEPGCache('');
    expect(await readEPGCache('gone')).toBeNull();
    expect([...(await readEPGCache('kept'))!.keys()]).toEqual(['y']);
    expect([...(await readEPGCache())!.keys()]).toEqual(['z']);
    const left = await openEPGCache();
    const keys = await new Promise<IDBValidKey[]>((resolve) => {
      const request = left.transaction('epg').objectStore('epg').getAllKeys();
      request.onsuccess = () => resolve(request.result);
    });
    left.close();
    expect(keys.filter((k) => JSON.stringify(k).includes('programs-gone'))).toEqual([]);
  });

  test.each([
    ['data not a list', { key: 'programs-bad', timestamp: Date.now(), data: 'nope' }],
    ['pair of the wrong shape', { key: 'programs-bad', timestamp: Date.now(), data: [['a']] }],
    ['list that is not a list', { key: 'programs-bad', timestamp: Date.now(), data: [['a', 3]] }],
    ['timestamp not a number', { key: 'programs-bad', timestamp: 'x', data: [] }],
    ['timestamp NaN', { key: 'programs-bad', timestamp: NaN, data: [] }],
    ['timestamp Infinity', { key: 'programs-bad', timestamp: Infinity, data: [] }],
    ['timestamp -Infinity', { key: 'programs-bad', timestamp: -Infinity, data: [] }],
    ['programme that is not a record', { key: 'programs-bad', timestamp: Date.now(), data: [['a', [null]]] }],
  ])('%s reads as a miss', async (_name, record) => {
    await putRaw(record);
    expect(await readEPGCache('bad')).toBeNull();
  });

  const garbage = new Uint8Array([0xff, 0xfe, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07]).buffer;
  test.each([
    ['compressed bytes that do not inflate', { bytes: garbage, compressed: true }],
    ['bytes that are not a batch', { bytes: garbage, compressed: false }],
    ['no bytes', { compressed: false }],
  ])('a part record with %s reads as a miss', async (_name, part) => {
    await putRaw({ key: 'programs-badpart', timestamp: Date.now(), parts: 1 });
    await putRaw({ key: ['programs-badpart', 0], ...part });
    expect(await readEPGCache('badpart')).toBeNull();
  });

  test('a value that cannot be stored is swallowed', async () => {
    const bad = new Map([['a', [{ ...p('a', 1), title: (() => 1) as unknown as string }]]]);
    await expect(writeEPGCache(bad, 'fn')).resolves.toBeUndefined();
  });

  // A guide of three channels, one programme each, packed one channel per part record.
  async function threeParts(title: string) {
    const map = new Map(['a', 'b', 'c'].map((c) => [c, [{ ...p(c, 1), title }]]));
    return { map, parts: await Promise.all([...mapBatches(map, 1)].map(encodeCachePart)) };
  }

  // Makes the put of the second part record fail, in one of the two ways a put can fail.
  const secondPartFails = {
    'when its request runs': () => {
      const put = IDBObjectStore.prototype.put;
      vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value, key) {
        const record = value as { key: unknown };
        // Adding under the first part's key, which this write has just put, fails with a ConstraintError.
        if (Array.isArray(record.key) && record.key[1] === 1) return this.add({ ...record, key: [record.key[0], 0] });
        return put.call(this, value, key);
      });
    },
    'at once': () => {
      const put = IDBObjectStore.prototype.put;
      vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value, key) {
        const record = value as { key: unknown };
        if (Array.isArray(record.key) && record.key[1] === 1)
          throw new DOMException('cannot be cloned', 'DataCloneError');
        return put.call(this, value, key);
      });
    },
  };

  test.each(Object.keys(secondPartFails) as Array<keyof typeof secondPartFails>)(
    'a write whose second part put fails %s leaves the previous guide readable, and settles after the abort',
    async (how) => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      const old = await threeParts('old');
      await putEPGCacheParts(await openEPGCache(), old.parts, 'atomic');
      expect(await readEPGCache('atomic')).toEqual(old.map);

      const db = await openEPGCache();
      const ended = watchTransactions(db);
      secondPartFails[how]();
      const next = await threeParts('new');
      await putEPGCacheParts(db, next.parts, 'atomic');
      expect(ended()).toContain('abort');
      vi.mocked(IDBObjectStore.prototype.put).mockRestore();

      expect(await readEPGCache('atomic')).toEqual(old.map);
      expect(warn).toHaveBeenCalledWith('[EPG] Guide cache write failed:', expect.any(String));
    },
  );

  test('a write that succeeds settles after the commit and replaces every part', async () => {
    const old = await threeParts('old');
    await putEPGCacheParts(await openEPGCache(), old.parts, 'replace');
    const db = await openEPGCache();
    const ended = watchTransactions(db);
    const one = new Map([['z', [p('z', 7)]]]);
    await putEPGCacheParts(db, await Promise.all([...mapBatches(one)].map(encodeCachePart)), 'replace');
    expect(ended().length).toBeGreaterThan(0);
    expect(ended().every((end) => end === 'complete')).toBe(true);
    expect(await readEPGCache('replace')).toEqual(one);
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

describe('writes beside reads and other writes', () => {
  /** A record of `count` parts of 1 MB each (stored as they are). */
  const bigParts = (count: number) =>
    Array.from({ length: count }, () => ({ bytes: new Uint8Array(1 << 20).buffer, compressed: false }));

  /** Every key in the store. */
  async function allKeys(): Promise<IDBValidKey[]> {
    const db = await openEPGCache();
    try {
      return await new Promise((resolve) => {
        const request = db.transaction('epg', 'readonly').objectStore('epg').getAllKeys();
        request.onsuccess = () => resolve(request.result);
      });
    } finally {
      db.close();
    }
  }

  test("a read of another connection does not wait for a long write's end", async () => {
    const other = new Map([['o', [p('o', 1)]]]);
    await writeEPGCache(other, 'reader');
    const order: string[] = [];
    const writing = putEPGCacheParts(await openEPGCache(), bigParts(48), 'writer').then(() => order.push('write'));
    // The write's first transaction has begun before the read asks.
    await new Promise((r) => setTimeout(r, 0));
    const reading = readEPGCache('reader').then((map) => {
      order.push('read');
      return map;
    });
    expect(await reading).toEqual(other);
    await writing;
    expect(order).toEqual(['read', 'write']);
  });

  test('two writes of one key at once: the last to commit is read whole, and no part is left over', async () => {
    const first = new Map([['a', [p('a', 1)]]]);
    const second = new Map([
      ['b', [p('b', 1)]],
      ['c', [p('c', 2)]],
    ]);
    const parts = async (map: Map<string, Program[]>) => Promise.all([...mapBatches(map, 1)].map(encodeCachePart));
    const [one, two] = [await parts(first), await parts(second)];
    const [dbOne, dbTwo] = [await openEPGCache(), await openEPGCache()];
    await Promise.all([putEPGCacheParts(dbOne, one, 'both'), putEPGCacheParts(dbTwo, two, 'both')]);
    const read = await readEPGCache('both');
    expect([first, second]).toContainEqual(read);
    // One part a programme: the parts left are the record's own.
    const partsLeft = (await allKeys()).filter((k) => Array.isArray(k) && String(k[0]).startsWith('programs-both'));
    expect(partsLeft).toHaveLength(read!.size);
  });

  test('parts of a write cut short an hour ago go with the next write, and all go with the connection', async () => {
    // Part records under a write's own key whose record never came (the worker was ended).
    const cutShort = (msAgo: number) =>
      'programs-sweep\u0000' + (Date.now() - msAgo).toString(36).padStart(10, '0') + '.x';
    const [old, recent] = [cutShort(3_700_000), cutShort(60_000)];
    for (const key of [old, recent]) await putRaw({ key: [key, 0], bytes: new ArrayBuffer(8), compressed: false });
    const sweepKeys = async () =>
      (await allKeys()).filter((k) => Array.isArray(k) && String(k[0]).startsWith('programs-sweep'));
    await writeEPGCache(new Map([['s', [p('s', 1)]]]), 'sweep');
    // The recent one may be a write still going on: it stays, beside the new record's part.
    const left = (await sweepKeys()).map((k) => (k as string[])[0]);
    expect(left).toHaveLength(2);
    expect(left).toContain(recent);
    expect(left).not.toContain(old);
    await deleteEPGCache('sweep');
    expect(await sweepKeys()).toHaveLength(0);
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
