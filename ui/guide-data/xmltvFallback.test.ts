// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { describe, expect, test, vi } from 'vitest';
import { parseXMLTV, parseXMLTVOnMainThread } from './xmltv';
import { forgetConnectionGuide, parseXMLTVInWorker, parseXMLTVStream, readEPGCacheInWorker } from './workerRun';
import { PackedBuilder, packPrograms } from './columns';
import { readEPGCache, writeEPGCache } from './cache';
import type { PageToWorker, WorkerToPage } from './worker/protocol';
import { fixtureFiles, realdataFiles } from '../../tests/realdata';
import { programme } from '../../tests/builders';

const std = 'start="20240601120000 +0000" stop="20240601130000 +0000"';
const doc = (body: string) => `<?xml version="1.0"?><tv>${body}</tv>`;

/**
 * Workers of a streamed run: the first, the cutting worker, answers each message through
 * `answer`; the helpers stay silent. `seen` lists the cutting worker's messages.
 */
function scriptedCoordinator(answer: (m: PageToWorker, post: (data: WorkerToPage) => void) => void) {
  const seen: string[] = [];
  let terminated = false;
  let n = 0;
  const create = () => {
    const coordinator = n++ === 0;
    const w = {
      onmessage: null as ((e: { data: WorkerToPage }) => void) | null,
      postMessage(m: PageToWorker) {
        if (!coordinator) return;
        seen.push(m.op);
        answer(m, (data) => w.onmessage?.({ data }));
      },
      terminate() {
        if (coordinator) terminated = true;
      },
    };
    return w as unknown as Worker;
  };
  return { create, seen, terminated: () => terminated };
}

/** Workers that take every message and never answer; `ended` lists those ended, by creation order. */
function silentWorkers() {
  const ended: number[] = [];
  let n = 0;
  const create = () => {
    const id = n++;
    return { postMessage() {}, terminate: () => ended.push(id) } as unknown as Worker;
  };
  return { create, ended };
}

describe('page-thread fallback parse', () => {
  test('reads the same record as the worker', () => {
    const text = doc(
      `<programme channel="ch1" start="20240601120000 +0200" stop="20240601130000 +0200"><title lang="en">News</title><title lang="fr">Nouvelles</title><desc></desc><category>A</category><category>B</category></programme>`,
    );
    expect(parseXMLTVOnMainThread(text)).toEqual(new Map(parseXMLTV(text)));
  });

  test.each([
    ['entities', '<title>Caf&#233; &amp; Bar</title>', 'Café & Bar'],
    ['untrimmed text', '<title>\n  Morning\n</title>', '\n  Morning\n'],
    ['CDATA', '<title><![CDATA[A & B]]></title>', 'A & B'],
  ])('%s', (_name, inner, title) => {
    const map = parseXMLTVOnMainThread(doc(`<programme channel="c" ${std}>${inner}</programme>`));
    expect(map.get('c')![0].title).toBe(title);
  });

  test('finds programmes at any depth, unlike the worker', () => {
    const text = doc(`<group><programme channel="c" ${std}><title>T</title></programme></group>`);
    expect(parseXMLTVOnMainThread(text).get('c')).toHaveLength(1);
    expect(parseXMLTV(text)).toEqual([]);
  });

  test.each(['', 'not xml at all', '<tv><programme channel="c" start="x"'])('%j yields no programme', (text) => {
    expect(parseXMLTVOnMainThread(text).size).toBe(0);
  });
});

describe('worker run', () => {
  test('without a usable worker the full map still comes back through the fallback', async () => {
    const text = doc(`<programme channel="a" ${std}><title>T</title></programme>`);
    const noWorker = () => {
      throw new Error('no workers here');
    };
    const map = await parseXMLTVInWorker(text, noWorker);
    expect([...map.keys()]).toEqual(['a']);
  });

  test('a worker that never answers is ended after the limit and the fallback parses', async () => {
    let terminated = false;
    const silent = () =>
      ({
        postMessage() {},
        terminate() {
          terminated = true;
        },
      }) as unknown as Worker;
    const map = await parseXMLTVInWorker(doc(`<programme channel="a" ${std}/>`), silent, 20);
    expect(terminated).toBe(true);
    expect(map.get('a')![0].title).toBe('No Title');
  });
});

describe('cache read', () => {
  test('workers that never answer end the read as a miss after the limit', async () => {
    const { create: silent, ended } = silentWorkers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await readEPGCacheInWorker('silent', silent, 2, 20)).toBeNull();
    expect(ended.sort()).toEqual([0, 1, 2]);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('Guide cache read stalled'));
    warn.mockRestore();
  });

  test('a worker that fails makes the read a miss, never a decode on the page', async () => {
    await writeEPGCache(new Map([['a', [programme('a', 1, 2)]]]), 'broken');
    const failing = () => {
      const w = {
        onerror: null as ((e: Partial<ErrorEvent>) => void) | null,
        postMessage: () => setTimeout(() => w.onerror?.({ message: 'worker crashed' }), 5),
        terminate() {},
      };
      return w as unknown as Worker;
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await readEPGCacheInWorker('broken', failing, 2, 10_000)).toBeNull();
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('Guide cache read failed'), 'worker crashed');
    warn.mockRestore();
    // The record itself is still there for a later read.
    expect(await readEPGCache('broken')).not.toBeNull();
  });

  test('a read that keeps moving may take longer than the limit in all', async () => {
    // The reader hands on a part every 30 ms and the decoders answer each: 120 ms in all,
    // against a limit of 50 ms without news.
    class Slow {
      onmessage: ((e: { data: WorkerToPage }) => void) | null = null;
      postMessage(m: PageToWorker) {
        const answer = (data: WorkerToPage, ms: number) => setTimeout(() => this.onmessage?.({ data }), ms);
        if (m.op === 'read-cache') {
          for (let seq = 0; seq < 3; seq++) answer({ op: 'part', seq, part: null }, 30 * (seq + 1));
          answer({ op: 'done', channels: 0, timings: {}, batches: 3 }, 120);
        } else if (m.op === 'decode-part') {
          answer({ op: 'programs', seq: m.seq, packed: packPrograms([programme(`ch${m.seq}`, 1, 2)]) }, 5);
        }
      }
      terminate() {}
    }
    const map = await readEPGCacheInWorker('slow', () => new Slow() as unknown as Worker, 2, 50);
    expect([...map!.keys()]).toEqual(['ch0', 'ch1', 'ch2']);
  });
});

describe('streamed run', () => {
  test('workers that stop answering are ended and the page parses the kept body', async () => {
    const { create: silent, ended } = silentWorkers();
    const bytes = new TextEncoder().encode(doc(`<programme channel="a" ${std}><title>T</title></programme>`));
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(bytes.slice(0, 10));
        c.enqueue(bytes.slice(10));
        c.close();
      },
    });
    const map = await parseXMLTVStream(body, {
      connectionId: null,
      writeCache: false,
      createWorker: silent,
      helpers: 2,
      timeoutMs: 20,
    });
    expect([...map.keys()]).toEqual(['a']);
    expect(ended.sort()).toEqual([0, 1, 2]);
  });

  test('a body too large to keep fails clearly instead of parsing on the page', async () => {
    const silent = () => ({ postMessage() {}, terminate() {} }) as unknown as Worker;
    const bytes = new TextEncoder().encode(doc(`<programme channel="a" ${std}><title>T</title></programme>`));
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(bytes);
        c.close();
      },
    });
    await expect(
      parseXMLTVStream(body, {
        connectionId: null,
        writeCache: false,
        createWorker: silent,
        helpers: 1,
        timeoutMs: 20,
        keepBytes: 10,
      }),
    ).rejects.toThrow(/^Guide too large to parse without a worker \(Worker timeout\)$/);
  });

  // A gzip body kept for the fallback is inflated on the page, within the same limit.
  describe('a gzip body after a worker time-out', () => {
    const text = doc(`<programme channel="a" ${std}><title>${'T'.repeat(2000)}</title></programme>`);
    const gzip = new Uint8Array(zlib.gzipSync(text));
    const badCrc = Uint8Array.from(gzip, (b, i) => (i === gzip.length - 8 ? b ^ 1 : b));
    const run = (bytes: Uint8Array, keepBytes: number) =>
      parseXMLTVStream(
        new ReadableStream<Uint8Array>({
          start(c) {
            c.enqueue(bytes);
            c.close();
          },
        }),
        {
          connectionId: null,
          writeCache: false,
          createWorker: () => ({ postMessage() {}, terminate() {} }) as unknown as Worker,
          helpers: 1,
          timeoutMs: 20,
          keepBytes,
        },
      );

    test('is inflated and parsed', async () => {
      const map = await run(gzip, 1 << 20);
      expect(map.get('a')?.[0].title).toBe('T'.repeat(2000));
    });

    test.each([
      [
        'inflates past the limit',
        gzip,
        text.length - 1,
        /^Guide too large to parse without a worker \(Worker timeout\)$/,
      ],
      ['does not inflate', badCrc, 1 << 20, /^Guide decompression failed: incorrect data check$/],
    ])('fails when it %s', async (_what, bytes, keepBytes, message) => {
      await expect(run(bytes, keepBytes)).rejects.toThrow(message);
    });

    test('reads as the plain body that arrived when it is cut off', async () => {
      const cut = gzip.subarray(0, gzip.length >> 1);
      const arrived = zlib.gunzipSync(cut, { finishFlush: zlib.constants.Z_SYNC_FLUSH });
      expect(await run(cut, 1 << 20)).toEqual(await run(new Uint8Array(arrived), 1 << 20));
    });
  });
});

// The body read by the cutting worker from the shell's socket: a scripted cutting worker
// answers the socket request; helpers stay silent.
describe('streamed run over the shell socket', () => {
  const packed = () => {
    const b = new PackedBuilder();
    b.add({ id: 's-1', channelId: 's', title: 'From the socket', startTime: 1, endTime: 2 });
    return b.finish();
  };
  type Script = (op: PageToWorker) => WorkerToPage[];
  // The body the socket delivers in these rows: the same document the page would read.
  const sent = new TextEncoder().encode(doc(`<programme channel="k" ${std}><title>Kept</title></programme>`));
  const copy = (from: number, to: number): WorkerToPage => ({ op: 'kept', bytes: sent.slice(from, to).buffer });
  const opened: WorkerToPage = { op: 'socket-opened' };
  const answers: Array<[string, Script]> = [
    ['socket-failed', (m) => (m.op === 'socket' ? [{ op: 'socket-failed' }] : [])],
    [
      'body-error',
      (m) => (m.op === 'socket' ? [opened, { op: 'body-error', message: 'request or response body error' }] : []),
    ],
    [
      'body-read',
      (m) =>
        m.op === 'socket'
          ? [
              opened,
              { op: 'programs', packed: packed() },
              { op: 'body-read', bytes: 100 },
              { op: 'parsed', channels: 1, programmes: 1 },
              { op: 'done', channels: 1, timings: {} },
            ]
          : [],
    ],
    ['a worker error before the socket opened', (m) => (m.op === 'socket' ? [{ op: 'error', message: 'boom' }] : [])],
    [
      'a worker error once the socket opened',
      (m) => (m.op === 'socket' ? [opened, { op: 'error', message: 'boom' }] : []),
    ],
    [
      'a failure after the whole body was copied',
      (m) =>
        m.op === 'socket'
          ? [
              opened,
              copy(0, 20),
              copy(20, sent.length),
              { op: 'body-read', bytes: sent.length },
              { op: 'error', message: 'boom' },
            ]
          : [],
    ],
    [
      'a failure once the body passed the keep limit',
      (m) =>
        m.op === 'socket'
          ? [
              opened,
              copy(0, 20),
              { op: 'kept', bytes: null },
              { op: 'body-read', bytes: sent.length },
              { op: 'error', message: 'boom' },
            ]
          : [],
    ],
    [
      'a failure with a copy short of the body',
      (m) =>
        m.op === 'socket'
          ? [opened, copy(0, 20), { op: 'body-read', bytes: sent.length }, { op: 'error', message: 'boom' }]
          : [],
    ],
    [
      'a helper crash while the body arrives',
      (m) =>
        m.op === 'socket'
          ? [opened, { op: 'programs', packed: packed() }]
          : m.op === 'abandon'
            ? [copy(0, sent.length), { op: 'body-read', bytes: sent.length }, { op: 'error', message: m.message }]
            : [],
    ],
  ];

  // Who read the body the usual way: nobody (the socket had it), the page for its workers, or
  // the page for its own parse (the workers gone).
  test.each<[string, string | string[], 'socket' | 'for the workers' | 'for the page']>([
    // The socket could not be used: the page reads the body and, the workers silent, parses it.
    ['socket-failed', ['a'], 'for the workers'],
    ['body-error', 'request or response body error', 'socket'],
    ['body-read', ['s'], 'socket'],
    // Nothing of the body was read: the page reads it and parses it itself.
    ['a worker error before the socket opened', ['a'], 'for the page'],
    // The body never passed the page, and nothing says it is too large: the worker's failure.
    ['a worker error once the socket opened', 'Worker error: boom', 'socket'],
    // The worker's copy is the whole body: the page parses it, nothing read twice.
    ['a failure after the whole body was copied', ['k'], 'socket'],
    [
      'a failure once the body passed the keep limit',
      'Guide too large to parse without a worker (Worker error: boom)',
      'socket',
    ],
    // Never a part of the guide passed off as all of it: the worker's failure is the load's.
    ['a failure with a copy short of the body', 'Worker error: boom', 'socket'],
    // The cutting worker reads on after a helper's crash, so the page has all the body.
    ['a helper crash while the body arrives', ['k'], 'socket'],
  ])('the worker answers %s', async (answer, expected, reader) => {
    const script = answers.find(([name]) => name === answer)![1];
    const posted: string[] = [];
    let n = 0;
    const factory = () => {
      const first = n++ === 0;
      const worker = {
        onmessage: null as ((e: MessageEvent) => void) | null,
        onerror: null as ((e: ErrorEvent) => void) | null,
        postMessage(m: PageToWorker) {
          posted.push(m.op);
          if (!first) {
            // The one helper crashes as the body starts to arrive.
            if (answer === 'a helper crash while the body arrives' && m.op === 'helper')
              setTimeout(() => worker.onerror?.({ message: 'crashed' } as ErrorEvent), 5);
            return;
          }
          for (const reply of script(m)) setTimeout(() => worker.onmessage?.({ data: reply } as MessageEvent), 0);
        },
        terminate() {},
      };
      return worker as unknown as Worker;
    };
    const bytes = new TextEncoder().encode(doc(`<programme channel="a" ${std}><title>T</title></programme>`));
    let pulled = false;
    // Like the shell's bodies: nothing is pulled before a reader asks.
    const body = new ReadableStream<Uint8Array>(
      {
        pull(c) {
          pulled = true;
          c.enqueue(bytes);
          c.close();
        },
      },
      { highWaterMark: 0 },
    );
    const run = parseXMLTVStream(body, {
      connectionId: null,
      writeCache: false,
      createWorker: factory,
      helpers: 1,
      // Only the row whose workers fall silent waits for the limit; on a busy machine a short
      // limit would cut off the others' scripted answers.
      timeoutMs: answer === 'socket-failed' ? 20 : 10_000,
      socket: async () => ({ url: 'ws://127.0.0.1:1/body', token: 't' }),
    });
    if (typeof expected === 'string') await expect(run).rejects.toThrow(expected);
    else expect([...(await run).keys()]).toEqual(expected);
    expect(pulled).toBe(reader !== 'socket');
    expect(posted.includes('chunk')).toBe(reader === 'for the workers');
    expect(posted.includes('abandon')).toBe(answer === 'a helper crash while the body arrives');
  });

  // A copy that the page could never use is not made: a body declared larger than the limit.
  test.each<[string, number | undefined, number]>([
    ['no declared length', undefined, 1_000],
    ['a declared length within the limit', 1_000, 1_000],
    ['a declared length past the limit', 1_001, 0],
  ])('the copy asked for, with %s', async (_what, declaredBytes, keepBytes) => {
    let asked: PageToWorker | undefined;
    let n = 0;
    const factory = () => {
      const first = n++ === 0;
      const worker = {
        onmessage: null as ((e: MessageEvent) => void) | null,
        postMessage(m: PageToWorker) {
          if (!first || m.op !== 'socket') return;
          asked = m;
          setTimeout(() => worker.onmessage?.({ data: { op: 'body-error', message: 'gone' } } as MessageEvent), 0);
        },
        terminate() {},
      };
      return worker as unknown as Worker;
    };
    const run = parseXMLTVStream(new ReadableStream(), {
      connectionId: null,
      writeCache: false,
      createWorker: factory,
      helpers: 1,
      keepBytes: 1_000,
      declaredBytes,
      socket: async () => ({ url: 'ws://127.0.0.1:1/body', token: 't' }),
    });
    await expect(run).rejects.toThrow('gone');
    expect(asked).toMatchObject({ op: 'socket', keepBytes });
  });
});

// Real guides written by others: both parsers agree on every programme, and the times follow
// the offsets written in each file.
const samples = [
  ...fixtureFiles('xmltv/quirks', /\.xml(\.gz)?$/),
  ...realdataFiles('xmltv', /\.xml(\.gz)?$/, 'comparing both parsers over the real guides'),
];

describe('guides with quirks, ours and real ones', () => {
  test.each(samples.map((f) => [path.basename(f), f]))(
    '%s',
    (_name, file) => {
      let bytes = fs.readFileSync(file);
      if (file.endsWith('.gz')) bytes = zlib.gunzipSync(bytes);
      let text = bytes.toString('utf8');
      if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
      const worker = new Map(parseXMLTV(text));
      const count = (m: Map<string, unknown[]>) => [...m.values()].reduce((n, l) => n + l.length, 0);
      // jsdom's XML parser needs minutes for the 8 MB guide (the browser test compares that one)
      // and tens of seconds for the 3 MB one on a busy machine, hence the long limit.
      if (text.length < 4_000_000) {
        const fallback = parseXMLTVOnMainThread(text);
        expect(count(worker)).toBe(count(fallback));
        expect([...worker.keys()]).toEqual([...fallback.keys()]);
      }
      const written = (text.match(/<programme\b/g) ?? []).length;
      expect(count(worker)).toBe(written);
      // Spot-check the time rule against the first programme's attribute text.
      const first = /<programme[^>]*\bstart="([0-9]{12,14})\s*([+-][0-9]{4})?"/.exec(text);
      if (first) {
        const [, digits, offset] = first;
        const iso = `${digits.slice(0, 4)}-${digits.slice(4, 6)}-${digits.slice(6, 8)}T${digits.slice(8, 10)}:${digits.slice(10, 12)}:${digits.slice(12, 14) || '00'}${offset ? offset.slice(0, 3) + ':' + offset.slice(3) : 'Z'}`;
        const starts = [...worker.values()].flat().map((p) => p.startTime);
        expect(starts).toContain(Date.parse(iso));
      }
    },
    180_000,
  );
});

// After the parse the cutting worker writes the record: the guide is used at once, and the
// write goes on past the load, watched.
describe('the cache write after a parse', () => {
  const one = () => packPrograms([programme('w', 1, 2)]);
  /** A cutting worker that parses at the body's end, then runs `afterParsed` (helpers stay silent). */
  function scripted(afterParsed: (post: (m: WorkerToPage) => void) => void) {
    const worker = scriptedCoordinator((m, post) => {
      if (m.op === 'end') {
        post({ op: 'programs', packed: one() });
        post({ op: 'parsed', channels: 1, programmes: 1 });
        afterParsed(post);
      } else if (m.op === 'drop-cache' && !worker.seen.includes('end')) {
        // Not writing yet: it is sure to write nothing (a write going on ends with 'done').
        setTimeout(() => post({ op: 'cache-dropped' }), 5);
      }
    });
    return worker;
  }
  const run = (create: () => Worker, connectionId = 'w', timeoutMs = 60_000) =>
    parseXMLTVStream(new ReadableStream({ start: (c) => c.close() }), {
      connectionId,
      writeCache: true,
      createWorker: create,
      helpers: 1,
      timeoutMs,
    });

  test('a slow write: the guide comes at once, the writer lives on while it is heard from', async () => {
    const worker = scripted((post) => {
      // A write of 300 ms with word every 20 ms, against a limit of 100 ms without news.
      const beat = setInterval(() => post({ op: 'progress', programmes: 1 }), 20);
      setTimeout(() => {
        clearInterval(beat);
        post({ op: 'done', channels: 1, timings: {} });
      }, 300);
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const started = performance.now();
    const map = await run(worker.create, 'w', 100);
    expect(performance.now() - started).toBeLessThan(250);
    expect([...map.keys()]).toEqual(['w']);
    expect(worker.terminated()).toBe(false);
    await vi.waitFor(() => expect(worker.terminated()).toBe(true));
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });

  test('a writer that falls silent is ended and the write only logged', async () => {
    const worker = scripted(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const map = await run(worker.create, 'w', 50);
    expect(map.size).toBe(1);
    await vi.waitFor(() => expect(worker.terminated()).toBe(true));
    expect(warn).toHaveBeenCalledWith('[EPG] Guide cache write failed:', expect.stringContaining('no word'));
    warn.mockRestore();
  });

  test('removing the connection waits for a write going on, then deletes its record', async () => {
    let finish = () => {};
    const worker = scripted((post) => (finish = () => post({ op: 'done', channels: 1, timings: {} })));
    await run(worker.create, 'removed');
    await writeEPGCache(new Map([['w', [programme('w', 1, 2)]]]), 'removed');
    let forgotten = false;
    const forgetting = forgetConnectionGuide('removed').then(() => (forgotten = true));
    await new Promise((r) => setTimeout(r, 30));
    expect(worker.seen).toContain('drop-cache');
    expect(forgotten).toBe(false);
    finish();
    await forgetting;
    expect(await readEPGCache('removed')).toBeNull();
  });

  test('removing the connection while its guide downloads ends the load there, download and workers', async () => {
    const { create, ended } = silentWorkers();
    let cancelled = false;
    const body = new ReadableStream<Uint8Array>({
      pull: () => new Promise(() => {}),
      cancel: () => void (cancelled = true),
    });
    const parsing = parseXMLTVStream(body, {
      connectionId: 'gone',
      writeCache: true,
      createWorker: create,
      helpers: 2,
    });
    const failure = parsing.then(
      () => null,
      (err: Error) => err.message,
    );
    await new Promise((r) => setTimeout(r, 10));
    await writeEPGCache(new Map([['w', [programme('w', 1, 2)]]]), 'gone');
    await forgetConnectionGuide('gone');
    expect(await failure).toBe('Guide load cancelled');
    expect(cancelled).toBe(true);
    expect(ended.sort()).toEqual([0, 1, 2]);
    expect(await readEPGCache('gone')).toBeNull();
  });

  test('a worker failure while the page still reads the body: a removal then leaves no record behind', async () => {
    // The cutting worker fails at once; the page reads on for its own parse, which would write
    // the record after the removal had deleted it.
    const worker = scriptedCoordinator((m, post) => {
      if (m.op === 'stream') setTimeout(() => post({ op: 'error', message: 'boom' }), 0);
    });
    const bytes = new TextEncoder().encode(doc(`<programme channel="r" ${std}><title>T</title></programme>`));
    let end = () => {};
    const body = new ReadableStream<Uint8Array>({
      start: (c) => {
        c.enqueue(bytes.slice(0, 20));
        end = () => {
          // A load ended by the removal has let its body go.
          try {
            c.enqueue(bytes.slice(20));
            c.close();
          } catch {}
        };
      },
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const parsing = parseXMLTVStream(body, {
      connectionId: 'raced',
      writeCache: true,
      createWorker: worker.create,
      helpers: 1,
    });
    const outcome = parsing.then(
      (map) => [...map.keys()],
      (err: Error) => err.message,
    );
    await new Promise((r) => setTimeout(r, 20));
    await forgetConnectionGuide('raced');
    end();
    await outcome;
    await new Promise((r) => setTimeout(r, 50));
    expect(await readEPGCache('raced')).toBeNull();
    warn.mockRestore();
  });
});

describe('a guide past its limit, on the page', () => {
  test('an endless body stops at the limit, named, and is cancelled', async () => {
    let cancelled = false;
    const piece = new TextEncoder().encode(`<programme channel="e" ${std}><title>E</title></programme>`.repeat(200));
    const endless = new ReadableStream<Uint8Array>({
      pull: (c) => c.enqueue(piece.slice()),
      cancel: () => void (cancelled = true),
    });
    const { create } = silentWorkers();
    await expect(
      parseXMLTVStream(endless, {
        connectionId: null,
        writeCache: false,
        createWorker: create,
        helpers: 1,
        maxBytes: 4 << 20,
      }),
    ).rejects.toThrow(/^Guide is larger than the limit of 4 MB$/);
    expect(cancelled).toBe(true);
  });

  // The body goes on arriving after the result is decided: the read ends there, and the load
  // never says it parses.
  test.each([
    [
      'a final failure',
      { op: 'error', message: 'Guide is larger than the limit of 10 bytes', final: true },
      1 << 20,
      /^Guide is larger than the limit of 10 bytes$/,
    ],
    [
      'a worker failure once the body passed the keep limit',
      { op: 'error', message: 'boom' },
      100,
      /^Guide too large to parse without a worker \(Worker error: boom\)$/,
    ],
  ] as const)("%s ends the page's read of the body", async (_what, failure, keepBytes, text) => {
    const { create } = scriptedCoordinator((m, post) => {
      if (m.op === 'stream') setTimeout(() => post(failure as WorkerToPage), 0);
    });
    let cancelled = false;
    const piece = new TextEncoder().encode(`<programme channel="e" ${std}><title>E</title></programme>`);
    const body = new ReadableStream<Uint8Array>({
      pull: (c) => new Promise((r) => setTimeout(() => r(cancelled ? undefined : c.enqueue(piece.slice())), 5)),
      cancel: () => void (cancelled = true),
    });
    let bodyRead = false;
    await expect(
      parseXMLTVStream(body, {
        connectionId: null,
        writeCache: false,
        createWorker: create,
        helpers: 1,
        keepBytes,
        onBodyRead: () => (bodyRead = true),
      }),
    ).rejects.toThrow(text);
    expect(cancelled).toBe(true);
    expect(bodyRead).toBe(false);
  });

  test('the workers finding it too large fail the load as it is, with no parse on the page', async () => {
    const bytes = new TextEncoder().encode(doc(`<programme channel="a" ${std}><title>T</title></programme>`));
    const { create } = scriptedCoordinator((m, post) => {
      if (m.op === 'end') post({ op: 'error', message: 'Guide is larger than the limit of 10 bytes', final: true });
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const body = new ReadableStream<Uint8Array>({ start: (c) => (c.enqueue(bytes), c.close()) });
    await expect(
      parseXMLTVStream(body, { connectionId: null, writeCache: false, createWorker: create, helpers: 1 }),
    ).rejects.toThrow(/^Guide is larger than the limit of 10 bytes$/);
    // The page's fallback never ran.
    expect(warn).not.toHaveBeenCalledWith(expect.stringContaining('falling back'), expect.anything());
    warn.mockRestore();
  });
});
