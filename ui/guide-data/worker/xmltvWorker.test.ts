import 'fake-indexeddb/auto';
import zlib from 'node:zlib';
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import { readEPGCache, writeEPGCache } from '../cache';
import { parseXMLTV } from '../xmltv';
import { generateGuideText } from '../../../tests/fixtures/xmltv/generate.mjs';
import { MALFORMED_PROGRAMMES } from '../../../tests/fixtures/xmltv/malformed';
import {
  BATCH_BYTES,
  INFLATED_BYTES_AHEAD,
  type PageToWorker,
  type SocketRead,
  type WorkerToPage,
  walkStreamOrder,
} from './protocol';

// The worker script runs here against a stand-in for its global scope; its helpers are the same
// script on the far end of a message channel, as the page wires them.
const posted: WorkerToPage[] = [];
const scope = {
  onmessage: null as ((event: { data: PageToWorker }) => void) | null,
  postMessage: (message: WorkerToPage) => posted.push(message),
};
const channels: MessageChannel[] = [];

beforeAll(async () => {
  vi.stubGlobal('self', scope);
  await import('./xmltvWorker');
});

afterAll(() => {
  for (const c of channels) {
    c.port1.close();
    c.port2.close();
  }
  vi.unstubAllGlobals();
});

const send = (data: PageToWorker) => scope.onmessage!({ data });

const GUIDE = `<?xml version="1.0"?><tv>${['a', 'b']
  .map(
    (c) =>
      `<programme channel="${c}" start="20260101000000 +0000" stop="20260101010000 +0000"><title>New ${c}</title></programme>`,
  )
  .join('')}</tv>`;

/**
 * Streams `body` through a cutting worker with `helpers` parse helpers until it is done or
 * fails; the pieces stop going once it has failed, the worker taking its messages in between.
 */
async function streamGuide(
  connectionId: string,
  helpers: number,
  body: Uint8Array = new TextEncoder().encode(GUIDE),
  pieceBytes = Infinity,
  {
    firstPiece = pieceBytes,
    maxBytes,
    cacheMaxBytes,
  }: { firstPiece?: number; maxBytes?: number; cacheMaxBytes?: number } = {},
): Promise<WorkerToPage[]> {
  posted.length = 0;
  const ports: MessagePort[] = [];
  for (let i = 0; i < helpers; i++) {
    const channel = new MessageChannel();
    channels.push(channel);
    send({ op: 'helper', port: channel.port1 });
    ports.push(channel.port2);
  }
  send({ op: 'stream', connectionId, writeCache: true, helpers: ports, maxBytes, cacheMaxBytes });
  const failed = () => posted.some((m) => m.op === 'error');
  send({ op: 'chunk', bytes: body.slice(0, firstPiece) });
  for (let at = firstPiece; at < body.length && !failed(); at += pieceBytes) {
    send({ op: 'chunk', bytes: body.slice(at, at + pieceBytes) });
    await new Promise((r) => setTimeout(r, 0));
  }
  send({ op: 'end' });
  await vi.waitFor(() => expect(posted.some((m) => m.op === 'done' || m.op === 'error')).toBe(true), {
    timeout: 30_000,
  });
  // Whatever the body, the worker's answers keep the order the page relies on.
  walkStreamOrder(posted.map((m) => m.op));
  return posted.slice();
}

describe('guide worker', () => {
  test.each([
    ['in the cutting worker itself', 0],
    ['in a parse helper', 1],
  ])('a part record that fails to pack %s costs only the cache write', async (_where, helpers) => {
    const id = `pack-${helpers}`;
    const previous = new Map([['old', [{ id: 'old-1', channelId: 'old', title: 'Old', startTime: 1, endTime: 2 }]]]);
    await writeEPGCache(previous, id);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.stubGlobal(
      'CompressionStream',
      class {
        constructor() {
          throw new Error('packing broke');
        }
      },
    );
    try {
      const messages = await streamGuide(id, helpers);
      expect(messages.filter((m) => m.op === 'error')).toEqual([]);
      expect(messages.find((m) => m.op === 'parsed')).toMatchObject({ channels: 2, programmes: 2 });
      expect(messages.at(-1)).toMatchObject({ op: 'done', channels: 2 });
      expect(warn).toHaveBeenCalledWith('[EPG] Guide cache write failed:', 'packing broke');
    } finally {
      vi.unstubAllGlobals();
      vi.stubGlobal('self', scope);
      warn.mockRestore();
    }
    // Nothing half-written: the previous guide is still the cached one.
    expect(await readEPGCache(id)).toEqual(previous);
  });

  test('a slow cache write: the page hears from the worker while it writes, and the record is whole', async () => {
    // Every read-write transaction completes 2.5 s late, as on a slow disk.
    const transaction = IDBDatabase.prototype.transaction;
    const slow = vi.spyOn(IDBDatabase.prototype, 'transaction').mockImplementation(function (
      this: IDBDatabase,
      ...args: Parameters<IDBDatabase['transaction']>
    ) {
      const tx = transaction.apply(this, args);
      if (args[1] === 'readwrite') {
        let onComplete: ((e: Event) => void) | null = null;
        Object.defineProperty(tx, 'oncomplete', { get: () => null, set: (h) => (onComplete = h) });
        tx.addEventListener('complete', (e) => setTimeout(() => onComplete?.call(tx, e), 2_500));
      }
      return tx;
    });
    try {
      const messages = await streamGuide('slow-write', 1);
      const parsed = messages.findIndex((m) => m.op === 'parsed');
      expect(messages.slice(parsed + 1).filter((m) => m.op === 'progress').length).toBeGreaterThanOrEqual(2);
      expect(messages.at(-1)).toMatchObject({ op: 'done', timings: { cacheWriteMs: expect.any(Number) } });
    } finally {
      slow.mockRestore();
    }
    expect([...((await readEPGCache('slow-write')) ?? new Map()).keys()]).toEqual(['a', 'b']);
  }, 30_000);

  test('a load told to write no record (its connection removed) writes none', async () => {
    posted.length = 0;
    const channel = new MessageChannel();
    channels.push(channel);
    send({ op: 'helper', port: channel.port1 });
    send({ op: 'stream', connectionId: 'dropped', writeCache: true, helpers: [channel.port2] });
    send({ op: 'chunk', bytes: new TextEncoder().encode(GUIDE) });
    send({ op: 'drop-cache' });
    expect(posted).toContainEqual({ op: 'cache-dropped' });
    send({ op: 'end' });
    await vi.waitFor(() => expect(posted.some((m) => m.op === 'done')).toBe(true), { timeout: 20_000 });
    expect(posted.find((m) => m.op === 'parsed')).toMatchObject({ channels: 2 });
    expect(await readEPGCache('dropped')).toBeNull();
  });

  test('a guide that packs writes its record', async () => {
    const messages = await streamGuide('packs', 1);
    expect(messages.at(-1)).toMatchObject({ op: 'done', channels: 2 });
    expect([...((await readEPGCache('packs')) ?? new Map()).keys()]).toEqual(['a', 'b']);
  });
});

// A gzip body is inflated by one of the helpers when there are two or more (the cutting worker
// inflates it itself otherwise).
describe('gzip guide', () => {
  const guide = (channels: number) => {
    const text = generateGuideText({ channels, days: 7, programmesPerDay: 20, seed: 3 });
    return { gzip: new Uint8Array(zlib.gzipSync(text)), expected: new Map(parseXMLTV(text)) };
  };
  const small = guide(30);

  test.each([
    ['inflated by the cutting worker, no helper', 0, small],
    ['inflated by the cutting worker, one helper parsing', 1, small],
    ['inflated by a helper, one helper parsing', 2, small],
    // Over INFLATED_PIECES_AHEAD inflated pieces: the inflating helper waits for the cut.
    ['inflated by a helper, two helpers parsing, a guide of many pieces', 3, guide(200)],
  ])(
    '%s: the record holds the whole guide',
    async (_how, helpers, { gzip, expected }) => {
      const id = `gzip-${helpers}`;
      const messages = await streamGuide(id, helpers, gzip, 64 * 1024);
      expect(messages.filter((m) => m.op === 'error')).toEqual([]);
      expect(messages.at(-1)).toMatchObject({ op: 'done', channels: expected.size });
      expect(await readEPGCache(id)).toEqual(expected);
    },
    60_000,
  );

  test('a body that inflates faster than the helpers parse waits for them', async () => {
    const { gzip } = guide(1000); // about 45 MB inflated
    posted.length = 0;
    // The parse helper takes batches and never answers; the real helper after it inflates.
    const parser = new MessageChannel();
    const inflater = new MessageChannel();
    channels.push(parser, inflater);
    let handed = 0;
    parser.port1.onmessage = (e: MessageEvent<{ bytes: ArrayBuffer }>) => (handed += e.data.bytes.byteLength);
    send({ op: 'helper', port: inflater.port1 });
    send({ op: 'stream', connectionId: 'waits', writeCache: false, helpers: [parser.port2, inflater.port2] });
    for (let at = 0; at < gzip.length; at += 1 << 20) send({ op: 'chunk', bytes: gzip.slice(at, at + (1 << 20)) });
    send({ op: 'end' });
    await vi.waitFor(() => expect(handed).toBeGreaterThan(INFLATED_BYTES_AHEAD), { timeout: 20_000 });
    await new Promise((r) => setTimeout(r, 500));
    // The batches held, the window of inflated bytes and the piece in hand; not the whole guide.
    expect(handed).toBeLessThan(INFLATED_BYTES_AHEAD + 6 * BATCH_BYTES);
    expect(posted.filter((m) => m.op === 'error')).toEqual([]);
  }, 60_000);

  // With one helper the cutting worker inflates: the same bound holds there.
  test('a body that the cutting worker inflates faster than its one helper parses waits for it', async () => {
    const { gzip } = guide(1000);
    posted.length = 0;
    const parser = new MessageChannel();
    channels.push(parser);
    let handed = 0;
    parser.port1.onmessage = (e: MessageEvent<{ bytes: ArrayBuffer }>) => (handed += e.data.bytes.byteLength);
    send({ op: 'stream', connectionId: 'waits-here', writeCache: false, helpers: [parser.port2] });
    for (let at = 0; at < gzip.length; at += 1 << 20) send({ op: 'chunk', bytes: gzip.slice(at, at + (1 << 20)) });
    send({ op: 'end' });
    await vi.waitFor(() => expect(handed).toBeGreaterThan(2 * BATCH_BYTES), { timeout: 20_000 });
    await new Promise((r) => setTimeout(r, 500));
    expect(handed).toBeLessThan(INFLATED_BYTES_AHEAD + 6 * BATCH_BYTES);
    expect(posted.filter((m) => m.op === 'error')).toEqual([]);
  }, 60_000);

  // As `gzip -d` reads it: member after member, zero padding after the last, and gzip told
  // from the first two bytes even when the first piece holds one.
  test('members, zero padding and a first piece of one byte read as the whole guide', async () => {
    const text = generateGuideText({ channels: 30, days: 7, programmesPerDay: 20, seed: 3 });
    const cut = text.indexOf('<programme', text.length >> 1);
    const body = Buffer.concat([zlib.gzipSync(text.slice(0, cut)), zlib.gzipSync(text.slice(cut)), Buffer.alloc(512)]);
    for (const helpers of [0, 2]) {
      const id = `members-${helpers}`;
      const messages = await streamGuide(id, helpers, new Uint8Array(body), 64 * 1024, { firstPiece: 1 });
      expect(messages.filter((m) => m.op === 'error')).toEqual([]);
      expect(await readEPGCache(id)).toEqual(small.expected);
    }
  }, 60_000);

  test('a body cut off keeps the programmes that arrived whole, like a plain one', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      for (const helpers of [0, 2]) {
        const id = `cut-gzip-${helpers}`;
        const messages = await streamGuide(id, helpers, small.gzip.slice(0, small.gzip.length >> 1), 64 * 1024);
        expect(messages.filter((m) => m.op === 'error')).toEqual([]);
        const kept = [...((await readEPGCache(id)) ?? new Map()).values()].flat();
        const all = new Set([...small.expected.values()].flat().map((p) => JSON.stringify(p)));
        expect(kept.length).toBeGreaterThan(all.size / 4);
        expect(kept.length).toBeLessThan(all.size);
        expect(kept.filter((p) => !all.has(JSON.stringify(p)))).toEqual([]);
      }
    } finally {
      warn.mockRestore();
    }
  }, 60_000);

  test.each([['corrupted', Uint8Array.from(small.gzip, (b, i) => (i > 20 && i < 4000 ? b ^ 0x5a : b))]])(
    'a %s body fails the load and writes nothing',
    async (_how, body) => {
      for (const helpers of [0, 2]) {
        const id = `bad-gzip-${helpers}`;
        const messages = await streamGuide(id, helpers, body, 64 * 1024);
        expect(messages.find((m) => m.op === 'error')).toMatchObject({
          message: expect.stringMatching(/^Guide decompression failed: /),
        });
        expect(messages.some((m) => m.op === 'done')).toBe(false);
        expect(await readEPGCache(id)).toBeNull();
      }
    },
    60_000,
  );
});

// The body read from the shell's socket, against a scripted socket: the stall limit counts the
// server's silence, not the time the cutting worker holds its acknowledgement back.
describe('guide body over the socket', () => {
  class FakeSocket {
    static last: FakeSocket;
    binaryType = '';
    acks = 0;
    onopen: (() => void) | null = null;
    onmessage: ((e: { data: ArrayBuffer | string }) => void) | null = null;
    onerror: (() => void) | null = null;
    onclose: (() => void) | null = null;
    constructor() {
      FakeSocket.last = this;
    }
    sent: string[] = [];
    send(data: string) {
      this.sent.push(data);
      if (data === '1') this.acks++;
    }
    close() {}
  }

  /** A load reading its body from a socket (opened unless `open` is false). */
  const start = (helpers: MessagePort[], keepBytes?: number, read: Partial<SocketRead> = {}, { open = true } = {}) => {
    posted.length = 0;
    vi.stubGlobal('WebSocket', FakeSocket);
    send({ op: 'stream', connectionId: 'socket', writeCache: false, helpers });
    send({
      op: 'socket',
      url: 'ws://127.0.0.1:1/body',
      token: 't',
      stallMs: 300,
      stallMessage: 'stalled',
      keepBytes,
      ...read,
    });
    const socket = FakeSocket.last;
    if (open) socket.onopen!();
    return socket;
  };
  const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

  test.each([
    // Twelve batches' worth of pieces: far more than two helpers and the cut may hold.
    ['helpers that never answer hold the acknowledgements, and no stall is reported', (12 * BATCH_BYTES) >> 20, 'none'],
    ['a server that falls silent after an acknowledged piece stalls the load', 1, 'stalled'],
  ])(
    '%s',
    async (_what, pieces, outcome) => {
      // Parse helpers that take batches and never answer.
      const silent = [new MessageChannel(), new MessageChannel()];
      channels.push(...silent);
      const socket = start(silent.map((c) => c.port2));
      const body = new TextEncoder().encode(
        generateGuideText({ channels: (300 * BATCH_BYTES) >> 20, days: 7, programmesPerDay: 20, seed: 4 }),
      );
      const piece = 1 << 20;
      for (let i = 0; i < pieces; i++) socket.onmessage!({ data: body.slice(i * piece, (i + 1) * piece).buffer });
      await sleep(800);
      const errors = posted.filter((m) => m.op === 'body-error');
      if (outcome === 'none') {
        expect(socket.acks).toBeLessThan(pieces);
        expect(errors).toEqual([]);
      } else {
        expect(socket.acks).toBe(pieces);
        expect(errors).toEqual([{ op: 'body-error', message: 'stalled' }]);
      }
      vi.unstubAllGlobals();
      vi.stubGlobal('self', scope);
    },
    30_000,
  );

  test('a socket that does not open within its limit is given up for the usual read, having asked for nothing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      posted.length = 0;
      vi.stubGlobal('WebSocket', FakeSocket);
      send({ op: 'stream', connectionId: 'socket', writeCache: false, helpers: [] });
      // A stall limit far longer than the open limit: the socket's open is no download.
      send({ op: 'socket', url: 'ws://127.0.0.1:1/body', token: 't', stallMs: 60_000, stallMessage: 'stalled' });
      const socket = FakeSocket.last;
      await vi.advanceTimersByTimeAsync(4_900);
      expect(posted).toEqual([]);
      await vi.advanceTimersByTimeAsync(100);
      expect(posted).toEqual([{ op: 'socket-failed' }]);
      // Opening late changes nothing: the page reads the body by then.
      socket.onopen?.();
      expect(socket.sent).toEqual([]);
      expect(posted).toEqual([{ op: 'socket-failed' }]);
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
      vi.stubGlobal('self', scope);
    }
  });

  test('a server that falls silent after a failure held back still stalls the load', async () => {
    const silent = [new MessageChannel()];
    channels.push(...silent);
    const socket = start(
      silent.map((c) => c.port2),
      10_000,
    );
    const body = new TextEncoder().encode(GUIDE);
    socket.onmessage!({ data: body.slice(0, 50).buffer });
    send({ op: 'abandon', message: 'helper lost' });
    socket.onmessage!({ data: body.slice(50, 100).buffer });
    await sleep(800);
    expect(posted.filter((m) => m.op === 'body-error' || m.op === 'error')).toEqual([
      { op: 'body-error', message: 'stalled' },
    ]);
    vi.unstubAllGlobals();
    vi.stubGlobal('self', scope);
  });

  test('a helper failure held back for the copy is reported when the socket then fails to open', async () => {
    const silent = [new MessageChannel()];
    channels.push(...silent);
    const socket = start(
      silent.map((c) => c.port2),
      10_000,
      { stallMs: 60_000 },
      { open: false },
    );
    send({ op: 'abandon', message: 'helper lost' });
    socket.onerror!();
    // The page reads the body itself now; it hears the failure at once, not at its watchdog.
    expect(posted).toEqual([{ op: 'socket-failed' }, { op: 'error', message: 'helper lost' }]);
    expect(walkStreamOrder(posted.map((m) => m.op))).toBe('over');
    vi.unstubAllGlobals();
    vi.stubGlobal('self', scope);
  });

  test.each([
    [
      'a byte every 10 s fails at the floor',
      { bytes: 1024, windowMs: 30_000 },
      null,
      30_000,
      'The server sent less than 1 KB in 30 seconds',
    ],
    [
      'a steady body past what is left of its deadline fails there',
      null,
      45_000,
      45_000,
      "The server's answer took longer than 45 seconds",
    ],
  ])('%s, and the socket is closed', async (_what, lowSpeed, totalMs, failsAt, text) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance'] });
    try {
      const socket = start([], undefined, { stallMs: 60_000, lowSpeed, totalMs }, { open: false });
      let closed = false;
      socket.close = () => void (closed = true);
      socket.onopen!();
      const every = lowSpeed ? 10_000 : 1_000;
      const bytes = lowSpeed ? 1 : 2_000;
      const failure = () => posted.filter((m) => m.op === 'body-error');
      for (let t = 0; t < failsAt - every; t += every) {
        socket.onmessage?.({ data: new Uint8Array(bytes).fill(32).buffer });
        await vi.advanceTimersByTimeAsync(every);
      }
      expect(failure()).toEqual([]);
      await vi.advanceTimersByTimeAsync(every);
      expect(failure()).toEqual([{ op: 'body-error', message: text }]);
      expect(closed).toBe(true);
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
      vi.stubGlobal('self', scope);
    }
  });

  // The page keeps the worker's copy of a body within its limit: a failure while the body
  // arrives waits for the whole body (read on without holding back), one past the limit ends
  // the read at once. Without a limit no copy is made.
  test.each<[string, number | undefined, string[]]>([
    ['within the keep limit', 10_000, ['socket-opened', 'kept', 'kept', 'kept', 'body-read', 'error']],
    ['past the keep limit', 1_500, ['socket-opened', 'kept', 'kept', 'error']],
    ['with nothing to keep', undefined, ['socket-opened', 'error']],
  ])('a failure while the body arrives, %s', async (_what, keepBytes, ops) => {
    const silent = [new MessageChannel()];
    channels.push(...silent);
    const socket = start(
      silent.map((c) => c.port2),
      keepBytes,
    );
    const body = new TextEncoder().encode(GUIDE.repeat(12)).slice(0, 3_000);
    const piece = (i: number) => ({ data: body.slice(i * 1_000, (i + 1) * 1_000).buffer });
    socket.onmessage!(piece(0));
    send({ op: 'abandon', message: 'helper lost' });
    // A read that ends closes the socket, which hears no more frames.
    socket.onmessage?.(piece(1));
    socket.onmessage?.(piece(2));
    socket.onmessage?.({ data: 'end' });
    const seen = posted.filter((m) => m.op !== 'progress');
    expect(seen.map((m) => m.op)).toEqual(ops);
    walkStreamOrder(posted.map((m) => m.op));
    expect(seen.at(-1)).toEqual({ op: 'error', message: 'helper lost' });
    const copies = seen.flatMap((m) => (m.op === 'kept' && m.bytes ? [new Uint8Array(m.bytes)] : []));
    if (ops.includes('body-read')) {
      expect(Buffer.concat(copies)).toEqual(Buffer.from(body));
      expect(socket.acks).toBe(3);
    }
    if (ops.includes('kept'))
      expect(seen.filter((m) => m.op === 'kept').at(-1)).toMatchObject({
        op: 'kept',
        bytes: ops.includes('body-read') ? expect.anything() : null,
      });
    vi.unstubAllGlobals();
    vi.stubGlobal('self', scope);
  });
});

describe('a guide with malformed programmes', () => {
  test.each([
    ['parsed in the cutting worker', 0],
    ['parsed by two helpers', 2],
  ])('%s: each costs only itself', async (_how, helpers) => {
    const good = (c: string, h: number) =>
      `<programme channel="${c}" start="202601010${h}0000 +0000" stop="202601010${h + 1}0000 +0000"><title>${c}${h}</title></programme>`;
    const bad = MALFORMED_PROGRAMMES.map((m) => m.element('channel="bad"') + good('a', 1)).join('\n');
    const body = new TextEncoder().encode(`<?xml version="1.0"?><tv>${good('b', 0)}${bad}${good('c', 2)}</tv>`);
    const id = `malformed-${helpers}`;
    const messages = await streamGuide(id, helpers, body, 100);
    expect(messages.filter((m) => m.op === 'error')).toEqual([]);
    const titles = [...((await readEPGCache(id)) ?? new Map()).values()].flat().map((p) => p.title);
    const readable = MALFORMED_PROGRAMMES.filter((m) => m.readable).length;
    expect(titles.filter((t) => t === 'a1')).toHaveLength(MALFORMED_PROGRAMMES.length);
    expect(titles.filter((t) => t === 'b0' || t === 'c2')).toHaveLength(2);
    expect(titles.length).toBe(MALFORMED_PROGRAMMES.length + 2 + readable);
  });
});

// Every guide is bounded, as downloaded and as a document: past the limit the load stops with a
// final failure (not parsed again on the page), whatever the helpers are doing.
describe('a guide past its limit', () => {
  /** A gzip bomb: members of 64 MB of zeros (64 KB each), `members` of them. */
  const bomb = (members: number) => {
    const member = zlib.gzipSync(Buffer.alloc(64 << 20), { level: 9 });
    return new Uint8Array(Buffer.concat(new Array(members).fill(member)));
  };

  const streamLimited = (helpers: number, body: Uint8Array, maxBytes: number, cacheMaxBytes?: number) =>
    streamGuide('limited', helpers, body, 1 << 20, { maxBytes, cacheMaxBytes });

  test.each([
    ['a plain body past the limit', 0, new TextEncoder().encode(GUIDE.repeat(40)), 4_000, '4000 bytes'],
    // About 20 GB in 20 MB: stopped at 64 MB of document, in this worker or in a helper.
    ['a gzip bomb inflated here', 0, bomb(320), 64 << 20, '64 MB'],
    ['a gzip bomb inflated by a helper', 2, bomb(320), 64 << 20, '64 MB'],
  ])(
    '%s stops at the limit, named, and writes nothing',
    async (_what, helpers, body, maxBytes, named) => {
      const messages = await streamLimited(helpers, body, maxBytes);
      expect(messages.filter((m) => m.op === 'error')).toEqual([
        { op: 'error', message: 'Guide is larger than the limit of ' + named, final: true },
      ]);
      expect(messages.some((m) => m.op === 'parsed' || m.op === 'done')).toBe(false);
      expect(await readEPGCache('limited')).toBeNull();
    },
    60_000,
  );

  // 101 KB of declared entity text in a guide: past the parse's own limit, which a parse on the
  // page would not keep, so the failure is final.
  const entities = new TextEncoder().encode(
    `<?xml version="1.0"?><!DOCTYPE tv [<!ENTITY big "${'x'.repeat(1_000)}">]><tv>` +
      `<programme channel="e" start="20260101000000 +0000" stop="20260101010000 +0000"><title>${'&big;'.repeat(101)}</title></programme></tv>`,
  );
  test.each([
    ['in the cutting worker itself', 0],
    ['in a helper', 1],
  ])('a guide past the entity limit, parsed %s, fails as final with its text', async (_where, helpers) => {
    const messages = await streamGuide('entities', helpers, entities);
    expect(messages.filter((m) => m.op === 'error')).toEqual([
      { op: 'error', message: 'Entity expansion length exceeded (100000)', final: true },
    ]);
  });

  test('a guide whose record passes the cache limit loads, lets its parts go and writes none', async () => {
    const text = generateGuideText({ channels: 200, days: 7, programmesPerDay: 20, seed: 5 });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      const messages = await streamLimited(1, new TextEncoder().encode(text), 1 << 30, 10_000);
      expect(messages.filter((m) => m.op === 'error')).toEqual([]);
      expect(messages.find((m) => m.op === 'parsed')).toMatchObject({ channels: 200 });
      expect(messages.at(-1)).toMatchObject({ op: 'done' });
      expect(warn).toHaveBeenCalledWith('[EPG] Guide cache write failed:', expect.stringContaining('10000 bytes'));
    } finally {
      warn.mockRestore();
    }
    expect(await readEPGCache('limited')).toBeNull();
  }, 60_000);
});
