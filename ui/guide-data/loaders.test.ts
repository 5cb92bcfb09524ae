// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import zlib from 'node:zlib';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { Connection } from '../platform/connections';

const fetchUrl = vi.fn();
// No shell here: no body socket is offered, and the body passes the page.
vi.mock('../platform/http', () => ({
  fetchUrl: (...args: unknown[]) => fetchUrl(...args),
  bodySocket: async () => null,
}));

const { fetchEPG, xmltvUrl, EPG_EMPTY_MESSAGE } = await import('./loaders');
const { readEPGCache, writeEPGCache } = await import('./cache');
const { readWithStallLimit, parseXMLTVStream, EPG_STALL_MESSAGE } = await import('./workerRun');
type BodyParser = import('./loaders').BodyParser;

const GUIDE = `<?xml version="1.0"?><tv>
<programme channel="a" start="20240601120000 +0000" stop="20240601130000 +0000"><title>A</title></programme>
<programme channel="b" start="20240601120000 +0000" stop="20240601130000 +0000"><title>B</title></programme>
</tv>`;

function streamOf(bytes: Uint8Array, piece = 64): ReadableStream<Uint8Array> {
  let at = 0;
  return new ReadableStream({
    pull(c) {
      if (at >= bytes.length) return c.close();
      c.enqueue(bytes.slice(at, at + piece));
      at += piece;
    },
  });
}

function answer(status: number, body: string | Uint8Array) {
  const bytes = typeof body === 'string' ? new TextEncoder().encode(body) : body;
  const cancel = vi.fn();
  const stream = streamOf(bytes);
  const original = stream.cancel.bind(stream);
  stream.cancel = (r?: unknown) => {
    cancel();
    return original(r);
  };
  fetchUrl.mockResolvedValueOnce({ status, ok: status >= 200 && status < 300, body: stream });
  return cancel;
}

const xtream = (over: Partial<Connection> = {}): Connection => ({
  id: 'x1',
  createdAt: 0,
  type: 'xtream',
  name: 'X',
  server: 'http://host:8080/',
  username: 'a b&c/',
  password: 'p@ss word',
  ...over,
});

beforeEach(() => {
  fetchUrl.mockReset();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('guide loaders', () => {
  test('Xtream guide URL encodes user name and password', () => {
    expect(xmltvUrl({ server: 'http://host:8080/', username: 'a b&c/', password: 'p@ss word' })).toBe(
      'http://host:8080/xmltv.php?username=a%20b%26c%2F&password=p%40ss%20word',
    );
  });

  test.each([
    ['blank user agent: the default applies', '  ', {}],
    ['own user agent goes on the request', 'MyPlayer/1.0', { headers: { 'User-Agent': 'MyPlayer/1.0' } }],
  ])('%s', async (_name, userAgent, init) => {
    answer(200, GUIDE);
    await fetchEPG(xtream({ userAgent }));
    expect(fetchUrl).toHaveBeenCalledWith(expect.stringContaining('/xmltv.php?'), {
      ...init,
      responseLimit: 'guide',
      signal: expect.any(AbortSignal),
    });
  });

  test('progress texts in order, map returned and cached', async () => {
    answer(200, GUIDE);
    const texts: string[] = [];
    const map = await fetchEPG(xtream(), (t) => texts.push(t));
    expect([...map!.keys()]).toEqual(['a', 'b']);
    expect(texts).toEqual([
      'Downloading EPG data...',
      'Parsing EPG data...',
      'Caching guide data...',
      'EPG loaded: 2 channels with guide data',
    ]);
    // The guide is used at once; its record is written meanwhile.
    await vi.waitFor(async () => expect([...((await readEPGCache('x1')) ?? new Map()).keys()]).toEqual(['a', 'b']));
  });

  test('M3U guide: stored URL as is, without the account options; none without a URL; free has no guide', async () => {
    answer(200, GUIDE);
    const m3u: Connection = {
      id: 'm1',
      createdAt: 0,
      type: 'm3u',
      name: 'M',
      playlistUrl: 'http://p',
      epgUrl: 'http://g/guide.xml?x=1 ',
    };
    expect((await fetchEPG(m3u))!.size).toBe(2);
    expect(fetchUrl).toHaveBeenCalledWith('http://g/guide.xml?x=1 ', {
      responseLimit: 'guide',
      signal: expect.any(AbortSignal),
    });
    expect(await fetchEPG({ ...m3u, epgUrl: '' })).toBeNull();
    expect(await fetchEPG({ id: 'f', createdAt: 0, type: 'free', name: 'F', countries: ['uk'] })).toBeNull();
    expect(fetchUrl).toHaveBeenCalledTimes(1);
  });

  test('non-2xx fails with the status and releases the body', async () => {
    const cancel = answer(404, 'Not Found');
    await expect(fetchEPG(xtream())).rejects.toThrow('EPG download failed: 404');
    expect(cancel).toHaveBeenCalled();
  });

  test('a gzip-compressed guide is decompressed', async () => {
    answer(200, new Uint8Array(zlib.gzipSync(GUIDE)));
    expect([...(await fetchEPG(xtream({ id: 'gz' })))!.keys()]).toEqual(['a', 'b']);
  });

  test('a body without programmes fails and keeps the cached guide', async () => {
    const good = new Map([['a', [{ id: 'a-1', channelId: 'a', title: 'T', startTime: 1, endTime: 2 }]]]);
    await writeEPGCache(good, 'keep');
    answer(200, '<html><body>502 Bad Gateway</body></html>');
    await expect(fetchEPG(xtream({ id: 'keep' }))).rejects.toThrow(EPG_EMPTY_MESSAGE);
    expect(await readEPGCache('keep')).toEqual(good);
  });

  test('a body past the guide limit fails, naming it, and keeps the cached guide', async () => {
    const good = new Map([['a', [{ id: 'a-1', channelId: 'a', title: 'T', startTime: 1, endTime: 2 }]]]);
    await writeEPGCache(good, 'big');
    answer(200, GUIDE);
    const limited: BodyParser = (body, options) => parseXMLTVStream(body, { ...options, maxBytes: 100 });
    await expect(fetchEPG(xtream({ id: 'big' }), undefined, { parse: limited })).rejects.toThrow(
      'Guide is larger than the limit of 100 bytes',
    );
    expect(await readEPGCache('big')).toEqual(good);
  });

  test('a transport failure text loses the credentials', async () => {
    fetchUrl.mockRejectedValueOnce(
      'error sending request for url (http://host:8080/xmltv.php?username=bob&password=hunter2)',
    );
    const err = await fetchEPG(xtream()).catch((e: Error) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).not.toContain('hunter2');
  });

  test('a body that stalls fails clearly and is cancelled', async () => {
    vi.useFakeTimers();
    try {
      let cancelled = false;
      const stream = new ReadableStream<Uint8Array>({
        start(c) {
          c.enqueue(new Uint8Array([60]));
        },
        cancel() {
          cancelled = true;
        },
      });
      const reading = readWithStallLimit(stream, () => {}, 60_000);
      const failed = expect(reading).rejects.toThrow(EPG_STALL_MESSAGE);
      await vi.advanceTimersByTimeAsync(60_001);
      await failed;
      expect(cancelled).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('a guide load that is no longer wanted', () => {
  /** Workers that take every message and never answer; `ended` counts those ended. */
  const silentWorkers = () => {
    let made = 0;
    const ended = new Set<number>();
    const create = () => {
      const id = made++;
      return { postMessage() {}, terminate: () => ended.add(id) } as unknown as Worker;
    };
    return { create, made: () => made, ended };
  };

  test('a superseded load ends its request, its download and every worker at once', async () => {
    let cancelled = false;
    const body = new ReadableStream<Uint8Array>({
      start: (c) => c.enqueue(new TextEncoder().encode('<?xml version="1.0"?><tv>')),
      pull: () => new Promise(() => {}),
      cancel: () => void (cancelled = true),
    });
    let requestSignal: AbortSignal | undefined;
    fetchUrl.mockImplementationOnce(async (_url: string, init: { signal: AbortSignal }) => {
      requestSignal = init.signal;
      return { status: 200, ok: true, body, headers: new Headers() };
    });
    const workers = silentWorkers();
    const parse: BodyParser = (b, o) => parseXMLTVStream(b, { ...o, createWorker: workers.create, helpers: 3 });
    const superseded = new AbortController();
    const texts: string[] = [];
    const load = fetchEPG(xtream({ id: 'old' }), (t) => texts.push(t), { parse, signal: superseded.signal });
    await vi.waitFor(() => expect(workers.made()).toBe(4));
    superseded.abort();
    await expect(load).rejects.toThrow('Guide load cancelled');
    expect(requestSignal!.aborted).toBe(true);
    expect(cancelled).toBe(true);
    expect(workers.ended.size).toBe(4);
    expect(texts).toEqual(['Downloading EPG data...']);
    expect(await readEPGCache('old')).toBeNull();
  });

  test('a head declaring more than the limit is refused there, its body never read', async () => {
    let pulled = false;
    let cancelled = false;
    const body = new ReadableStream<Uint8Array>(
      { pull: () => void (pulled = true), cancel: () => void (cancelled = true) },
      { highWaterMark: 0 },
    );
    fetchUrl.mockResolvedValueOnce({ status: 200, ok: true, body, headers: new Headers({ 'content-length': '101' }) });
    const workers = silentWorkers();
    const limited: BodyParser = (b, o) =>
      parseXMLTVStream(b, { ...o, maxBytes: 100, createWorker: workers.create, helpers: 1 });
    await expect(fetchEPG(xtream({ id: 'huge' }), undefined, { parse: limited })).rejects.toThrow(
      'Guide is larger than the limit of 100 bytes',
    );
    expect(pulled).toBe(false);
    expect(cancelled).toBe(true);
    expect(workers.ended.size).toBe(2);
  });
});
