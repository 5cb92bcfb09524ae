// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const shellFetch = vi.fn();
vi.mock('../platform/http', () => ({ shellFetch: (...args: unknown[]) => shellFetch(...args) }));

const { NativeHttpLoader } = await import('./NativeHttpLoader');

function callbacks() {
  return { onSuccess: vi.fn(), onError: vi.fn(), onTimeout: vi.fn(), onAbort: vi.fn(), onProgress: vi.fn() };
}

const policy = (maxLoadTimeMs: number, maxTimeToFirstByteMs = maxLoadTimeMs) => ({
  loadPolicy: { maxLoadTimeMs, maxTimeToFirstByteMs, timeoutRetry: null, errorRetry: null },
  timeout: 0,
  maxRetry: 0,
  retryDelay: 0,
  maxRetryDelay: 0,
});

const ctx = (extra: Record<string, unknown> = {}) => ({
  url: 'http://cdn.example/seg1.ts',
  responseType: 'arraybuffer',
  ...extra,
});

/** A fetch answer whose body of `bytes` is held back until `release` is called. */
function held(bytes: number, init: ResponseInit = { status: 200 }) {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  const body = new ReadableStream<Uint8Array>({
    async pull(controller) {
      await gate;
      controller.enqueue(new Uint8Array(bytes));
      controller.close();
    },
  });
  return { response: new Response(body, init), release };
}

/** A body without end, in pieces of 64 KB; `sent` counts what it gave. */
function endless() {
  const state = { sent: 0, cancelled: false };
  const stream = new ReadableStream<Uint8Array>(
    {
      pull(controller) {
        state.sent += 65_536;
        controller.enqueue(new Uint8Array(65_536));
      },
      cancel() {
        state.cancelled = true;
      },
    },
    { highWaterMark: 0 },
  );
  return { stream, state };
}

beforeEach(() => {
  shellFetch.mockReset();
});
afterEach(() => {
  vi.useRealTimers();
  globalThis.__VELMORA_RESPONSE_LIMITS__ = undefined;
});

describe('NativeHttpLoader', () => {
  it.each([
    ['a byte range', { rangeStart: 1000, rangeEnd: 2000 }, 'bytes=1000-1999'],
    ['a range from the start', { rangeEnd: 500 }, 'bytes=0-499'],
    ['no range end', { rangeStart: 1000 }, undefined],
  ])('sends %s as an inclusive Range header', async (_name, range, expected) => {
    shellFetch.mockResolvedValue(new Response(new Uint8Array(4), { status: 200 }));
    const cb = callbacks();
    new NativeHttpLoader().load(ctx({ ...range, headers: { 'X-A': '1' } }), policy(1000), cb);
    await vi.waitFor(() => expect(cb.onSuccess).toHaveBeenCalled());
    const [, init] = shellFetch.mock.calls[0];
    expect(init.headers.Range).toBe(expected);
    expect(init.headers['X-A']).toBe('1');
    expect(init.headers['User-Agent']).toBeUndefined();
  });

  it('reports a partial answer with the size of its range', async () => {
    shellFetch.mockResolvedValue(
      new Response(new Uint8Array(500), { status: 206, headers: { 'Content-Range': 'bytes 0-499/1234' } }),
    );
    const cb = callbacks();
    const loader = new NativeHttpLoader();
    loader.load(ctx({ rangeEnd: 500 }), policy(1000), cb);
    await vi.waitFor(() => expect(cb.onSuccess).toHaveBeenCalled());
    expect(loader.stats.total).toBe(500);
    expect(loader.stats.loaded).toBe(500);
    expect(loader.stats.loading.first).toBeGreaterThanOrEqual(loader.stats.loading.start);
    expect(loader.stats.loading.end).toBeGreaterThanOrEqual(loader.stats.loading.first);
    expect(cb.onProgress).toHaveBeenCalledBefore(cb.onSuccess);
    const [response] = cb.onSuccess.mock.calls[0];
    expect(response.code).toBe(206);
    expect(response.url).toBe('http://cdn.example/seg1.ts');
  });

  it.each([
    ['text', 'playlist', '#EXTM3U\n', '#EXTM3U\n'],
    ['json', 'json', '{ "a": 1 }', '{"a":1}'],
  ])('hands %s bodies on as text', async (_name, responseType, body, expected) => {
    shellFetch.mockResolvedValue(new Response(body, { status: 200 }));
    const cb = callbacks();
    new NativeHttpLoader().load(ctx({ responseType }), policy(1000), cb);
    await vi.waitFor(() => expect(cb.onSuccess).toHaveBeenCalled());
    expect(cb.onSuccess.mock.calls[0][0].data).toBe(expected);
  });

  it.each([
    ['a 404 without status text', { status: 404 }, { code: 404, text: 'HTTP load failed' }],
    ['a 503 with its text', { status: 503, statusText: 'Busy' }, { code: 503, text: 'Busy' }],
    ['a failed request', 'connection refused', { code: 0, text: 'connection refused' }],
    ['a failure without message', '', { code: 0, text: 'Native HTTP load failed' }],
  ])('reports %s through onError', async (_name, answer, expected) => {
    shellFetch.mockImplementation(async () => {
      if (typeof answer === 'string') throw new Error(answer);
      return new Response('x', answer);
    });
    const cb = callbacks();
    new NativeHttpLoader().load(ctx(), policy(1000), cb);
    await vi.waitFor(() => expect(cb.onError).toHaveBeenCalled());
    expect(cb.onError.mock.calls[0][0]).toEqual(expected);
    expect(cb.onSuccess).not.toHaveBeenCalled();
  });

  it('drops a body that arrives after an abort and reports only the abort', async () => {
    const { response, release } = held(10);
    shellFetch.mockResolvedValue(response);
    const cb = callbacks();
    const loader = new NativeHttpLoader();
    loader.load(ctx(), policy(1000), cb);
    await vi.waitFor(() => expect(loader.getResponseHeader('content-length')).toBeNull());
    await new Promise((r) => setTimeout(r, 10));
    loader.abort();
    release();
    await new Promise((r) => setTimeout(r, 20));
    expect(cb.onAbort).toHaveBeenCalledTimes(1);
    expect(loader.stats.aborted).toBe(true);
    expect(shellFetch.mock.calls[0][1].signal.aborted).toBe(true);
    expect(cb.onSuccess).not.toHaveBeenCalled();
    expect(cb.onError).not.toHaveBeenCalled();
  });

  it('gives up on a server that sends no headers within the first-byte limit', async () => {
    vi.useFakeTimers();
    shellFetch.mockImplementation((_url: string, init: RequestInit) => {
      return new Promise((_r, reject) => init.signal!.addEventListener('abort', () => reject(new Error('cancelled'))));
    });
    const cb = callbacks();
    new NativeHttpLoader().load(ctx(), policy(120_000, 10_000), cb);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(cb.onTimeout).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(cb.onTimeout).toHaveBeenCalledTimes(1);
    expect(cb.onError).not.toHaveBeenCalled();
    expect(cb.onAbort).not.toHaveBeenCalled();
  });

  it('gives a slow body the rest of the total load time once the headers are in', async () => {
    vi.useFakeTimers();
    const { response } = held(10);
    shellFetch.mockImplementation(() => new Promise((r) => setTimeout(() => r(response), 4_000)));
    const cb = callbacks();
    new NativeHttpLoader().load(ctx(), policy(30_000, 10_000), cb);
    await vi.advanceTimersByTimeAsync(29_000);
    expect(cb.onTimeout).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(cb.onTimeout).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the load policy', { loadPolicy: { maxLoadTimeMs: 5_000 }, timeout: 9_000 }, 5_000],
    ['the legacy timeout', { loadPolicy: {}, timeout: 9_000 }, 9_000],
    ['neither', { loadPolicy: {}, timeout: 0 }, 20_000],
  ])('times out after %s', async (_name, config, ms) => {
    vi.useFakeTimers();
    shellFetch.mockImplementation(() => new Promise(() => {}));
    const cb = callbacks();
    new NativeHttpLoader().load(ctx(), config as never, cb);
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(cb.onTimeout).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(cb.onTimeout).toHaveBeenCalledTimes(1);
  });

  it('serves one request only', () => {
    shellFetch.mockResolvedValue(new Response('', { status: 200 }));
    const loader = new NativeHttpLoader();
    loader.load(ctx(), policy(1000), callbacks());
    expect(() => loader.load(ctx(), policy(1000), callbacks())).toThrow('Loader can only be used once.');
  });

  it('reads the age header as the cache age', async () => {
    shellFetch.mockResolvedValue(new Response('', { status: 200, headers: { Age: '12', 'X-B': 'b' } }));
    const cb = callbacks();
    const loader = new NativeHttpLoader();
    expect(loader.getCacheAge()).toBeNull();
    loader.load(ctx({ responseType: 'text' }), policy(1000), cb);
    await vi.waitFor(() => expect(cb.onSuccess).toHaveBeenCalled());
    expect(loader.getCacheAge()).toBe(12);
    expect(loader.getResponseHeader('x-b')).toBe('b');
    loader.destroy();
    expect(loader.getResponseHeader('x-b')).toBeNull();
  });

  const KEY = { keyInfo: { decryptdata: {} }, frag: {} };
  const SEGMENT = { frag: {} };
  it.each([
    ['a key', KEY, 4 * 1024, '4 KB'],
    ['a segment', SEGMENT, 64 * 1024 * 1024, '64 MB'],
    ['a playlist', { type: 'level' }, 8 * 1024 * 1024, '8 MB'],
  ])('fails %s that declares more than its cap as a network error, before reading it', async (_n, extra, cap, text) => {
    const body = endless();
    const headers = (size: number) => ({ 'content-length': String(size) });
    shellFetch.mockResolvedValueOnce(new Response(body.stream, { status: 200, headers: headers(cap + 1) }));
    const cb = callbacks();
    new NativeHttpLoader().load(ctx(extra), policy(1000), cb);
    await vi.waitFor(() => expect(cb.onError).toHaveBeenCalled());
    expect(cb.onError.mock.calls[0][0]).toEqual({ code: 0, text: `The server's answer is larger than ${text}` });
    expect(shellFetch.mock.calls[0][1].signal.aborted).toBe(true);
    expect(body.state.sent).toBe(0);

    // One at the cap loads.
    shellFetch.mockResolvedValueOnce(new Response(new Uint8Array(cap), { status: 200, headers: headers(cap) }));
    const ok = callbacks();
    new NativeHttpLoader().load(ctx(extra), policy(1000), ok);
    await vi.waitFor(() => expect(ok.onSuccess).toHaveBeenCalled());
  });

  it('cancels an endless segment past its cap and reports a network error', async () => {
    globalThis.__VELMORA_RESPONSE_LIMITS__ = { hlsSegment: { maxBytes: 1_000_000 } };
    const body = endless();
    shellFetch.mockResolvedValue(new Response(body.stream, { status: 200 }));
    const cb = callbacks();
    const loader = new NativeHttpLoader();
    loader.load(ctx(SEGMENT), policy(10_000), cb);
    await vi.waitFor(() => expect(cb.onError).toHaveBeenCalled());
    expect(cb.onError.mock.calls[0][0]).toEqual({ code: 0, text: "The server's answer is larger than 1000000 bytes" });
    expect(body.state.cancelled).toBe(true);
    expect(body.state.sent).toBeLessThan(1_000_000 + 3 * 65_536);
    expect(cb.onSuccess).not.toHaveBeenCalled();
    expect(loader.stats.aborted).toBe(false);
  });
});
