import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NO_LIMITS } from '../../tests/builders';
import {
  RESPONSE_LIMITS,
  type ResponseLimitKind,
  type ResponseLimits,
  responseLimits,
  sizeText,
  withinLimits,
} from './responseLimits';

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
    ['playlist', 59_000, null],
    ['playlist', 61_000, 'No answer from the server within 60 seconds'],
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
    expect(responseLimits('account')).toEqual({ ...RESPONSE_LIMITS.account, headersMs: 300 });
    const { send } = server(null);
    expect(((await outcome(withinLimits(send, responseLimits('account')), 300)) as Error).message).toBe(
      'No answer from the server within 0.3 seconds',
    );
  });
});

/** A body that sends `piece` bytes every `everyMs` without end, recording whether it was let go. */
function endless(piece: number, everyMs: number) {
  const state = { cancelled: false, sent: 0 };
  let timer: ReturnType<typeof setInterval>;
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      timer = setInterval(() => {
        state.sent += piece;
        controller.enqueue(new Uint8Array(piece));
      }, everyMs);
    },
    cancel() {
      state.cancelled = true;
      clearInterval(timer);
    },
  });
  return { stream, state };
}

const read = async (response: Response) => new Uint8Array(await response.arrayBuffer()).length;

describe('body limits', () => {
  it.each<[string, Partial<ResponseLimits>, number[], boolean, string | number]>([
    [
      'a body whose pauses stay under the silence limit reads whole',
      { bodyIdleMs: 30_000 },
      [0, 25_000, 50_000, 75_000],
      true,
      4,
    ],
    [
      'a body that stops for 30 s fails',
      { bodyIdleMs: 30_000 },
      [0, 10_000],
      false,
      'The server sent nothing for 30 seconds',
    ],
    ['a body that never starts fails', { bodyIdleMs: 30_000 }, [], false, 'The server sent nothing for 30 seconds'],
    [
      'a byte every 10 s fails the low-speed floor at the end of the first window',
      { bodyIdleMs: 30_000, lowSpeed: { bytes: 1024, windowMs: 30_000 } },
      [0, 10_000, 20_000, 30_000, 40_000],
      false,
      'The server sent less than 1 KB in 30 seconds',
    ],
    [
      'a body that keeps coming past its deadline fails',
      { totalMs: 45_000 },
      [0, 20_000, 40_000, 60_000],
      false,
      "The server's answer took longer than 45 seconds",
    ],
  ])('%s', async (_what, limits, at, end, expected) => {
    const body = trickle(at, end);
    const { send, seen } = server(0, () => body.stream);
    const response = (await outcome(withinLimits(send, { ...NO_LIMITS, ...limits }), 0)) as Response;
    const result = await outcome(read(response), 200_000);
    if (typeof expected === 'number') expect(result).toBe(expected);
    else {
      expect((result as Error).message).toBe(expected);
      // The abort withdraws the request in the shell; the page's stream of the body goes too.
      expect(seen.signal!.aborted).toBe(true);
      expect(body.state.cancelled).toBe(true);
    }
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a slow but steady body above the floor reads whole', async () => {
    // 2 KB every 20 s: above 1 KB a window, for five windows.
    const body = trickle([], false);
    const chunks = 8;
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        for (let i = 1; i <= chunks; i++) setTimeout(() => controller.enqueue(new Uint8Array(2048)), i * 20_000);
        setTimeout(() => controller.close(), chunks * 20_000 + 1);
      },
    });
    void body;
    const { send } = server(0, () => stream);
    const response = (await outcome(withinLimits(send, responseLimits('playlist')), 0)) as Response;
    expect(await outcome(read(response), 200_000)).toBe(chunks * 2048);
  });

  it.each(
    Object.entries(RESPONSE_LIMITS).filter(([, l]) => l.maxBytes !== null) as [
      ResponseLimitKind,
      { maxBytes: number },
    ][],
  )(
    'an endless fast %s body fails past its cap, and no more than a piece past it is taken',
    async (kind, { maxBytes }) => {
      const piece = Math.min(256 * 1024, maxBytes);
      const body = endless(piece, 1);
      const { send, seen } = server(0, () => body.stream);
      const response = (await outcome(withinLimits(send, responseLimits(kind)), 0)) as Response;
      const result = (await outcome(read(response), Math.ceil(maxBytes / piece) * 2 + 100)) as Error;
      expect(result.message).toMatch(new RegExp(`^The server's answer is larger than \\d+ [KM]B$`));
      expect(result.message).toBe(`The server's answer is larger than ${sizeText(maxBytes)}`);
      expect(seen.signal!.aborted).toBe(true);
      expect(body.state.cancelled).toBe(true);
      expect(body.state.sent).toBeLessThanOrEqual(maxBytes + 2 * piece);
    },
  );

  it('a declared length past the cap fails at the head, before any byte is read', async () => {
    const body = endless(1024, 1000);
    const send = (signal: AbortSignal) => {
      seen.signal = signal;
      return Promise.resolve(new Response(body.stream, { headers: { 'content-length': String(2 * 1024 * 1024) } }));
    };
    const seen: { signal?: AbortSignal } = {};
    const result = (await outcome(withinLimits(send, responseLimits('account')), 0)) as Error;
    expect(result.message).toBe("The server's answer is larger than 1 MB");
    expect(seen.signal!.aborted).toBe(true);
    expect(body.state.cancelled).toBe(true);
    expect(body.state.sent).toBe(0);
  });

  it('an answer just under its cap reads whole', async () => {
    globalThis.__VELMORA_RESPONSE_LIMITS__ = { account: { maxBytes: 1000 } };
    const { send } = server(0, () => new Response(new Uint8Array(1000)).body);
    const response = (await outcome(withinLimits(send, responseLimits('account')), 0)) as Response;
    expect(await outcome(read(response), 0)).toBe(1000);
  });

  it('keeps status, headers and the final URL', async () => {
    const send = () =>
      Promise.resolve(
        Object.defineProperty(new Response('x', { status: 404, headers: { 'x-a': '1' } }), 'url', {
          value: 'http://f/',
        }),
      );
    const response = await withinLimits(send, responseLimits('playlist'));
    expect([response.status, response.ok, response.headers.get('x-a'), response.url]).toEqual([
      404,
      false,
      '1',
      'http://f/',
    ]);
  });

  it('a guide trickling a byte every 50 s fails at the floor, like every other body, and is let go', async () => {
    const body = trickle([0, 50_000, 100_000], false);
    const { send, seen } = server(0, () => body.stream);
    const response = (await outcome(withinLimits(send, responseLimits('guide')), 0)) as Response;
    const reading = read(response);
    expect(await outcome(reading, 29_000)).toBe('pending');
    expect(((await outcome(reading, 2_000)) as Error).message).toBe('The server sent less than 1 KB in 30 seconds');
    expect(seen.signal!.aborted).toBe(true);
    expect(body.state.cancelled).toBe(true);
  });

  it('a guide body has a total bound of two hours from the request', async () => {
    const { send } = server(0, () => endless(2048, 1_000).stream);
    const response = (await outcome(withinLimits(send, responseLimits('guide')), 0)) as Response;
    const reading = read(response);
    expect(await outcome(reading, 119 * 60_000)).toBe('pending');
    expect(((await outcome(reading, 61_000)) as Error).message).toBe(
      "The server's answer took longer than 120 minutes",
    );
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
