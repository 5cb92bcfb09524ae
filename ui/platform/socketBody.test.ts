import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NO_LIMITS } from '../../tests/builders';
import { withinLimits } from './responseLimits';
import { type BodySocketConnection, type SocketBodyOptions, socketBody, socketBodyText } from './socketBody';

/** A socket the test drives: what the reader sent, and whether it closed. */
class FakeSocket implements BodySocketConnection {
  binaryType: BinaryType = 'blob';
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent<ArrayBuffer | string>) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  acks = 0;
  /** Every message the reader sent, "start" and acknowledgements. */
  sent: string[] = [];
  closed = false;
  constructor(readonly url: string) {}
  send(data: string): void {
    this.sent.push(data);
    if (data === '1') this.acks++;
  }
  close(): void {
    this.closed = true;
  }
  open(): void {
    this.onopen?.(new Event('open'));
  }
  piece(text: string): void {
    this.onmessage?.(new MessageEvent('message', { data: new TextEncoder().encode(text).buffer as ArrayBuffer }));
  }
  text(frame: string): void {
    this.onmessage?.(new MessageEvent('message', { data: frame }));
  }
  fail(): void {
    this.onerror?.(new Event('error'));
    this.onclose?.(new CloseEvent('close'));
  }
}

/** A response whose own body reads `ownBody`, recording whether it was read or cancelled. */
function response(ownBody = 'own body', headers: Record<string, string> = {}) {
  const state = { pulled: false, cancelled: false };
  const body = new ReadableStream<Uint8Array>(
    {
      pull(controller) {
        state.pulled = true;
        controller.enqueue(new TextEncoder().encode(ownBody));
        controller.close();
      },
      cancel() {
        state.cancelled = true;
      },
    },
    { highWaterMark: 0 },
  );
  return { res: new Response(body, { headers }), state };
}

function setup(offered = true) {
  const sockets: FakeSocket[] = [];
  const offered_: Response[] = [];
  const options: SocketBodyOptions = {
    stallMs: 1000,
    offer: async (r) => {
      offered_.push(r);
      return offered ? { url: 'ws://127.0.0.1:1/body', token: 'abc' } : null;
    },
    openSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
  };
  const socket = async () => {
    for (let i = 0; i < 20 && !sockets.length; i++) await Promise.resolve();
    return sockets[0];
  };
  return { options, sockets, socket, offered: offered_ };
}

async function settle<T>(p: Promise<T>): Promise<T | Error> {
  return p.catch((e: unknown) => (e instanceof Error ? e : new Error(String(e))));
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('reading a body from the shell socket', () => {
  it('joins the pieces, acknowledges each one and closes the socket at the end', async () => {
    const { options, socket } = setup();
    const { res, state } = response();
    const text = socketBodyText(res, options);
    const ws = await socket();
    expect(ws.url).toBe('ws://127.0.0.1:1/body?token=abc');
    expect(ws.binaryType).toBe('arraybuffer');
    ws.open();
    ws.piece('#EXTM3U\n#EXTINF:-1,Ü');
    ws.piece('ber\nhttp://a\n');
    await vi.advanceTimersByTimeAsync(0);
    ws.text('end');
    expect(await text).toBe('#EXTM3U\n#EXTINF:-1,Über\nhttp://a\n');
    // The shell reads nothing of the body before the reader's "start".
    expect(ws.sent).toEqual(['start', '1', '1']);
    expect(ws.closed).toBe(true);
    // The page's own stream of the body is let go, never read.
    expect(state).toEqual({ pulled: false, cancelled: true });
  });

  it.each<[string, (ws: FakeSocket) => void, string]>([
    [
      'an error frame',
      (ws) => ws.text('error request or response body error for url (http://x/)'),
      'request or response body error for url (http://x/)',
    ],
    ['a connection that breaks off', (ws) => ws.fail(), 'request or response body error'],
  ])('fails the body on %s after it opened', async (_what, breakOff, message) => {
    const { options, socket } = setup();
    const { res, state } = response();
    const text = settle(socketBodyText(res, options));
    const ws = await socket();
    ws.open();
    ws.piece('half of it');
    await vi.advanceTimersByTimeAsync(0);
    breakOff(ws);
    expect(await text).toEqual(new Error(message));
    expect(ws.closed).toBe(true);
    expect(state.pulled).toBe(false);
  });

  it('fails with the stall text when the shell sends nothing for the limit', async () => {
    const { options, socket } = setup();
    const { res } = response();
    const text = settle(socketBodyText(res, options));
    const ws = await socket();
    ws.open();
    ws.piece('a');
    await vi.advanceTimersByTimeAsync(999);
    ws.piece('b'); // each piece starts the limit again
    await vi.advanceTimersByTimeAsync(999);
    expect(ws.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(2);
    expect(await text).toEqual(new Error('The server sent nothing for 1 second'));
    expect(ws.closed).toBe(true);
  });

  it.each<[string, 'before open' | 'while reading']>([
    ['before the socket opened', 'before open'],
    ['while the body streams', 'while reading'],
  ])('an abort %s fails with "Request cancelled" and closes the socket', async (_what, when) => {
    const { options, socket } = setup();
    const abort = new AbortController();
    const { res, state } = response();
    const text = settle(socketBodyText(res, { ...options, signal: abort.signal }));
    const ws = await socket();
    if (when === 'while reading') {
      ws.open();
      ws.piece('a');
      await vi.advanceTimersByTimeAsync(0);
    }
    abort.abort();
    expect(await text).toEqual(new Error('Request cancelled'));
    expect(ws.closed).toBe(true);
    expect(state.cancelled).toBe(true);
  });

  it('holds acknowledgements back while the reader does not ask, without counting a stall', async () => {
    const { options, socket } = setup();
    const { res } = response();
    const body = (await Promise.all([socketBody(res, options), socket().then((ws) => ws.open())]))[0]!;
    const ws = (await socket())!;
    for (let i = 0; i < 12; i++) ws.piece('x');
    expect(ws.acks).toBeLessThan(12);
    await vi.advanceTimersByTimeAsync(5000);
    expect(ws.closed).toBe(false);
    const reader = body.getReader();
    for (let i = 0; i < 12; i++) await reader.read();
    expect(ws.acks).toBe(12);
    ws.text('end');
    expect((await reader.read()).done).toBe(true);
  });
});

describe('falling back to the usual body', () => {
  it.each<[string, boolean, Record<string, string>, ((ws: FakeSocket) => void) | null]>([
    ['no socket is offered', false, {}, null],
    ['the body declares fewer bytes than the minimum', true, { 'content-length': '100' }, null],
    ['the socket fails before it opened', true, {}, (ws) => ws.fail()],
    // Whatever the body's own stall limit: a socket that never opens is no slow download.
    ['the socket does not open within the open limit', true, {}, () => vi.advanceTimersByTimeAsync(5_000)],
  ])('when %s', async (_what, offered, headers, breakOff) => {
    const { options, socket, sockets } = setup(offered);
    const { res, state } = response('own body', headers);
    const text = socketBodyText(res, { ...options, stallMs: 60_000, minBytes: 1000 });
    if (breakOff) breakOff(await socket());
    expect(await text).toBe('own body');
    expect(state.pulled).toBe(true);
    if (!breakOff) expect(sockets).toHaveLength(0);
    else expect(sockets[0]).toMatchObject({ closed: true, sent: [] });
  });

  it('gives no body for a response without one', async () => {
    const { options } = setup();
    expect(await socketBodyText(new Response(null, { status: 204 }), options)).toBe('');
  });
});

describe('a response watched for stalls', () => {
  it("is offered by the response it reads from, with the watch's stall limit", async () => {
    const { options, socket, offered } = setup();
    const { res: source, state } = response();
    const watched = await withinLimits(async () => source, { ...NO_LIMITS, bodyIdleMs: 2000 });
    const text = settle(socketBodyText(watched, { ...options, stallMs: undefined }));
    const ws = await socket();
    expect(offered).toEqual([source]);
    ws.open();
    await vi.advanceTimersByTimeAsync(2001);
    expect(await text).toEqual(new Error('The server sent nothing for 2 seconds'));
    // Nothing read the watched body before the socket took it.
    expect(state.pulled).toBe(false);
  });

  it.each([
    ['past the size cap', { maxBytes: 10 }, ['12345', '678901'], 0, "The server's answer is larger than 10 bytes"],
    [
      'under the low-speed floor',
      { lowSpeed: { bytes: 1024, windowMs: 3000 } },
      ['12'],
      3001,
      'The server sent less than 1 KB in 3 seconds',
    ],
    ['past its deadline', { totalMs: 4000 }, ['12'], 4001, "The server's answer took longer than 4 seconds"],
  ])(
    "read over the socket, fails %s with the watch's text and lets the body go",
    async (_what, limits, pieces, wait, text) => {
      const { options, socket } = setup();
      const { res: source, state } = response();
      const watched = await withinLimits(async () => source, { ...NO_LIMITS, ...limits });
      const read = settle(socketBodyText(watched, { ...options, stallMs: 60_000 }));
      const ws = await socket();
      ws.open();
      for (const piece of pieces) ws.piece(piece);
      await vi.advanceTimersByTimeAsync(wait);
      expect(((await read) as Error).message).toBe(text);
      expect(ws.closed).toBe(true);
      expect(state.cancelled).toBe(true);
    },
  );
});
