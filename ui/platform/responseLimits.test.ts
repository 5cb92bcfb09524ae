import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RESPONSE_LIMITS, type ResponseLimitKind, responseLimits, withinLimits } from './responseLimits';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.resetModules();
  vi.doUnmock('./shell/http/dist-js');
  globalThis.__VELMORA_RESPONSE_LIMITS__ = undefined;
});

/** A request whose head arrives after `headMs` (never when null), carrying `body`. */
function server(headMs: number | null, body: () => ReadableStream<Uint8Array> | null = () => null) {
  const seen: { signal?: AbortSignal } = {};
  const send = (signal: AbortSignal) => {
    seen.signal = signal;
    return new Promise<Response>((resolve, reject) => {
      const fail = () => reject(new Error('Request cancelled'));
      if (signal.aborted) return fail();
      signal.addEventListener('abort', fail);
      if (headMs !== null) setTimeout(() => resolve(new Response(body(), { status: 200 })), headMs);
    });
  };
  return { send, seen };
}

/** A body that sends one byte at each of the given times (ms from its start), then ends or stalls. */
function trickle(at: number[], end: boolean) {
  const state = { cancelled: false };
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      at.forEach((ms, i) => setTimeout(() => !state.cancelled && controller.enqueue(new Uint8Array([i])), ms));
      if (end) setTimeout(() => !state.cancelled && controller.close(), (at.at(-1) ?? 0) + 1);
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { stream, state };
}

async function outcome<T>(promise: Promise<T>, ms: number): Promise<T | Error | 'pending'> {
  let result: T | Error | 'pending' = 'pending';
  promise.then(
    (v) => (result = v),
    (e: unknown) => (result = e instanceof Error ? e : new Error(String(e))),
  );
  await vi.advanceTimersByTimeAsync(ms);
  return result;
}

describe('response head limit', () => {
  it.each<[ResponseLimitKind, number, string | null]>([
    ['account', 19_000, null],
    ['account', 21_000, 'No answer from the server within 20 seconds'],
    ['list', 59_000, null],
    ['list', 61_000, 'No answer from the server within 60 seconds'],
    ['guide', 61_000, 'No answer from the server within 60 seconds'],
  ])('%s request whose head comes after %d ms: %s', async (kind, headMs, failure) => {
    const { send, seen } = server(headMs);
    const result = await outcome(withinLimits(send, responseLimits(kind)), 70_000);
    if (failure === null) {
      expect(result).toBeInstanceOf(Response);
      expect(seen.signal!.aborted).toBe(false);
    } else {
      expect((result as Error).message).toBe(failure);
      // The abort is what withdraws the request in the shell.
      expect(seen.signal!.aborted).toBe(true);
    }
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a server that never answers fails once the limit passes, and not before', async () => {
    const { send } = server(null);
    const request = withinLimits(send, responseLimits('account'));
    expect(await outcome(request, 19_999)).toBe('pending');
    expect(((await outcome(request, 1)) as Error).message).toBe('No answer from the server within 20 seconds');
  });

  it("the caller's own abort fails as the caller's, not as a limit", async () => {
    const { send } = server(null);
    const caller = new AbortController();
    const request = withinLimits(send, responseLimits('account'), caller.signal);
    caller.abort();
    expect(((await outcome(request, 0)) as Error).message).toBe('Request cancelled');
  });

  it('test runs shorten the limits through the global override', async () => {
    globalThis.__VELMORA_RESPONSE_LIMITS__ = { account: { headersMs: 300 } };
    expect(responseLimits('account')).toEqual({ headersMs: 300, bodyIdleMs: RESPONSE_LIMITS.account.bodyIdleMs });
    const { send } = server(null);
    expect(((await outcome(withinLimits(send, responseLimits('account')), 300)) as Error).message).toBe(
      'No answer from the server within 0.3 seconds',
    );
  });
});

describe('body idle limit', () => {
  const read = async (response: Response) => new Uint8Array(await response.arrayBuffer()).length;

  it.each<[string, number[], boolean, string | number]>([
    ['a body that trickles in under the limit each time reads whole', [0, 25_000, 50_000, 75_000], true, 4],
    ['a body that stops for 30 s fails', [0, 10_000], false, 'The server sent nothing for 30 seconds'],
    ['a body that never starts fails', [], false, 'The server sent nothing for 30 seconds'],
  ])('%s', async (_what, at, end, expected) => {
    const body = trickle(at, end);
    const { send, seen } = server(0, () => body.stream);
    const response = (await outcome(withinLimits(send, responseLimits('list')), 0)) as Response;
    const result = await outcome(read(response), 200_000);
    if (typeof expected === 'number') expect(result).toBe(expected);
    else {
      expect((result as Error).message).toBe(expected);
      expect(seen.signal!.aborted).toBe(true);
      expect(body.state.cancelled).toBe(true);
    }
  });

  it('keeps status, headers and the final URL', async () => {
    const send = () =>
      Promise.resolve(
        Object.defineProperty(new Response('x', { status: 404, headers: { 'x-a': '1' } }), 'url', {
          value: 'http://f/',
        }),
      );
    const response = await withinLimits(send, responseLimits('list'));
    expect([response.status, response.ok, response.headers.get('x-a'), response.url]).toEqual([
      404,
      false,
      '1',
      'http://f/',
    ]);
  });

  it('a guide body is left to the guide reader', async () => {
    const body = trickle([], false);
    const { send } = server(0, () => body.stream);
    const response = (await outcome(withinLimits(send, responseLimits('guide')), 0)) as Response;
    expect(response.body).toBe(body.stream);
  });
});

describe('fetchUrl with a limit', () => {
  it.each([
    ['inside the shell', true],
    ['through the development proxy', false],
  ])('%s, a request that gets no answer is aborted at its limit', async (_where, inShell) => {
    let signal: AbortSignal | undefined;
    const hang = (_url: string, init?: RequestInit) =>
      new Promise<Response>((_, reject) => {
        signal = init?.signal ?? undefined;
        signal?.addEventListener('abort', () => reject(new Error('Request cancelled')));
      });
    vi.doMock('./shell/http/dist-js', () => ({ fetch: hang }));
    if (inShell) vi.stubGlobal('window', { __VELMORA_BRIDGE__: { invoke: () => Promise.resolve(null) } });
    else vi.stubGlobal('fetch', hang);
    const { fetchUrl } = await import('./http');
    const request = fetchUrl('http://h/player_api.php?username=u&password=secret', { responseLimit: 'account' });
    const result = (await outcome(request, 20_000)) as Error;
    expect(result.message).toBe('No answer from the server within 20 seconds');
    expect(signal?.aborted).toBe(true);
  });
});
