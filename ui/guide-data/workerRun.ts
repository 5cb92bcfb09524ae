// Page side of the XMLTV workers: the one-shot parse with its 60-second limit and fallback,
// the streamed parse of a download (cut in one worker, parsed by helper workers, cached by the
// worker), and the worker-side cache read. Nothing here ever leaves the page thread busy for long.
import { failureText } from '../platform/failure';
import type { ProgressCallback } from '../catalogue/types';
import { concatBytes, readEPGCache, transformBytes, writeEPGCache } from './cache';
import type { PackedPrograms } from './columns';
import { MapBuilder } from './mapBuilder';
import type { ProgramMap, XMLTVParseResult } from './types';
import type { PageToWorker, WorkerToPage } from './worker/protocol';
import { parseXMLTVOnMainThread } from './xmltv';

export const XMLTV_WORKER_TIMEOUT_MS = 60_000;
/** A download that sends no byte for this long fails. */
export const EPG_STALL_TIMEOUT_MS = 60_000;
export const EPG_STALL_MESSAGE = 'EPG download stalled: no data received for 60 seconds';

export const FALLBACK_WARNING = 'Web Worker parsing failed, falling back to main thread:';

export type WorkerFactory = () => Worker;

export const createXmltvWorker: WorkerFactory = () =>
  new Worker(new URL('./worker/xmltvWorker.ts', import.meta.url), { type: 'module', name: 'xmltvWorker' });

function send(worker: Worker, message: PageToWorker, transfer: Transferable[] = []): void {
  worker.postMessage(message, transfer);
}

/** Figures of the last guide load and the last cache read, in milliseconds, by phase. */
export const guideTimings: { load: Record<string, number>; read: Record<string, number> } = { load: {}, read: {} };

function pairsToMap(pairs: XMLTVParseResult, into: ProgramMap = new Map()): ProgramMap {
  for (const [key, list] of pairs) into.set(key, list);
  return into;
}

/** Parses in a worker of its own; on time-out, worker error or no worker, on the page thread. */
export async function parseXMLTVInWorker(
  text: string,
  createWorker: WorkerFactory = createXmltvWorker,
  timeoutMs = XMLTV_WORKER_TIMEOUT_MS,
): Promise<ProgramMap> {
  try {
    return await new Promise<ProgramMap>((resolve, reject) => {
      const worker = createWorker();
      const timer = setTimeout(() => {
        worker.terminate();
        reject(new Error('Worker timeout'));
      }, timeoutMs);
      worker.onmessage = (event: MessageEvent<XMLTVParseResult>) => {
        clearTimeout(timer);
        worker.terminate();
        if (Array.isArray(event.data)) resolve(pairsToMap(event.data));
        else reject(new Error('Worker error: unexpected reply'));
      };
      worker.onerror = (event: ErrorEvent) => {
        clearTimeout(timer);
        worker.terminate();
        event.preventDefault?.();
        reject(new Error('Worker error: ' + event.message));
      };
      worker.postMessage(text);
    });
  } catch (err) {
    console.warn(FALLBACK_WARNING, err);
    return parseXMLTVOnMainThread(text);
  }
}

/** Number of helper workers that parse batches beside the cutting worker. */
export function helperCount(): number {
  const cores = (typeof navigator !== 'undefined' && navigator.hardwareConcurrency) || 2;
  return Math.max(1, Math.min(4, cores - 2));
}

function isGzip(bytes: Uint8Array): boolean {
  return bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;
}

/**
 * A kept body as the document's bytes: a gzip body (first bytes 1f 8b) is inflated, at most
 * `limit` bytes of it (beyond that, TOO_LARGE_MESSAGE with `reason`); any other is as it is.
 */
async function keptDocument(bytes: Uint8Array, limit: number, reason: string): Promise<Uint8Array> {
  if (!isGzip(bytes)) return bytes;
  const inflated = await transformBytes(bytes, new DecompressionStream('gzip'), limit);
  if (!inflated) throw new Error(TOO_LARGE_MESSAGE + ' (' + reason + ')');
  return inflated;
}

/**
 * Reads a stream to its end, handing each chunk on. Fails with EPG_STALL_MESSAGE (and cancels
 * the stream) when no chunk arrives for `stallMs`.
 */
export async function readWithStallLimit(
  stream: ReadableStream<Uint8Array>,
  onChunk: (chunk: Uint8Array) => void,
  stallMs = EPG_STALL_TIMEOUT_MS,
): Promise<void> {
  const reader = stream.getReader();
  for (;;) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stalled = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(EPG_STALL_MESSAGE)), stallMs);
    });
    let next: ReadableStreamReadResult<Uint8Array>;
    try {
      next = await Promise.race([reader.read(), stalled]);
    } catch (err) {
      clearTimeout(timer);
      reader.cancel(err).catch(() => {});
      throw err;
    }
    clearTimeout(timer);
    if (next.done) return;
    if (next.value.byteLength) onChunk(next.value);
  }
}

export interface StreamParseOptions {
  connectionId: string | null;
  /** Write the parsed guide to the cache (skipped for a guide without programmes). */
  writeCache: boolean;
  /** Called once the whole body has been read. */
  onBodyRead?: () => void;
  /** Called once the parse is over, before the cache write. */
  onParsed?: () => void;
  createWorker?: WorkerFactory;
  helpers?: number;
  timeoutMs?: number;
  stallMs?: number;
  /** Largest body kept for the page-thread fallback (FALLBACK_KEEP_BYTES). */
  keepBytes?: number;
}

/** Small body chunks are gathered up to this size before they go to the worker. */
const POST_BYTES = 1 << 20;
/**
 * Bodies up to this size are kept for the page-thread fallback. A larger guide would freeze the
 * page for minutes and could exhaust its memory there, so its worker failure fails the load.
 */
export const FALLBACK_KEEP_BYTES = 64 * 1024 * 1024;
export const TOO_LARGE_MESSAGE = 'Guide too large to parse without a worker';

/**
 * Parses a guide body as it downloads. The body goes to one worker as it arrives (which
 * inflates it when it is gzip and cuts it) and its batches are parsed by helper workers; the
 * cutting worker also writes the cache. The page builds the programmes as batches come back.
 * Any worker failure falls back to the page-thread parse of the whole body (and a page-side
 * cache write). Fails only when the body cannot be read (including a stall).
 */
export async function parseXMLTVStream(
  body: ReadableStream<Uint8Array>,
  options: StreamParseOptions,
): Promise<ProgramMap> {
  const createWorker = options.createWorker ?? createXmltvWorker;
  const timeoutMs = options.timeoutMs ?? XMLTV_WORKER_TIMEOUT_MS;
  const keepLimit = options.keepBytes ?? FALLBACK_KEEP_BYTES;
  const timings: Record<string, number> = { handOverMs: 0 };
  guideTimings.load = timings;
  const started = performance.now();
  const kept: Uint8Array[] = [];
  let keptBytes = 0;
  const workers: Worker[] = [];
  const builder = new MapBuilder();
  const stopWorkers = () => {
    for (const w of workers) w.terminate();
    workers.length = 0;
  };

  let workerFailure: unknown = null;
  let settle: ((map: ProgramMap) => void) | null = null;
  let fail: ((err: unknown) => void) | null = null;
  const result = new Promise<ProgramMap>((resolve, reject) => {
    settle = resolve;
    fail = reject;
  });
  result.catch(() => {});
  const failWorkers = (err: unknown) => {
    if (workerFailure) return;
    workerFailure = err;
    stopWorkers();
    builder.stop();
    fail?.(err);
  };

  let coordinator: Worker | null = null;
  let onActivity = () => {};
  let bodyReadAt = 0;
  try {
    coordinator = createWorker();
    workers.push(coordinator);
    const ports: MessagePort[] = [];
    const count = options.helpers ?? helperCount();
    for (let i = 0; i < count; i++) {
      const helper = createWorker();
      workers.push(helper);
      const channel = new MessageChannel();
      helper.onerror = (e) => {
        e.preventDefault?.();
        failWorkers(new Error('Worker error: ' + e.message));
      };
      send(helper, { op: 'helper', port: channel.port1 }, [channel.port1]);
      ports.push(channel.port2);
    }
    coordinator.onmessage = (event: MessageEvent<WorkerToPage>) => {
      const t = performance.now();
      const m = event.data;
      onActivity();
      if (m.op === 'programs') {
        builder.add(m.packed);
        timings.handOverMs += performance.now() - t;
      } else if (m.op === 'parsed') {
        timings.parseTailMs = performance.now() - bodyReadAt;
        options.onParsed?.();
      } else if (m.op === 'done') {
        Object.assign(timings, m.timings);
        stopWorkers();
        void builder.finish().then((map) => {
          timings.buildMs = builder.buildMs;
          timings.sortMs = builder.sortMs;
          timings.totalMs = performance.now() - started;
          settle?.(map);
        });
      } else if (m.op === 'error') failWorkers(new Error('Worker error: ' + m.message));
    };
    coordinator.onerror = (e) => {
      e.preventDefault?.();
      failWorkers(new Error('Worker error: ' + e.message));
    };
    send(
      coordinator,
      { op: 'stream', connectionId: options.connectionId, writeCache: options.writeCache, helpers: ports },
      ports,
    );
  } catch (err) {
    failWorkers(err);
  }

  const post = (bytes: Uint8Array) => {
    if (workerFailure || !coordinator) return;
    try {
      send(coordinator, { op: 'chunk', bytes }, [bytes.buffer as ArrayBuffer]);
    } catch {
      // A buffer that cannot be handed over (shared with something else) goes as a copy.
      send(coordinator, { op: 'chunk', bytes: bytes.slice() });
    }
  };
  let pending: Uint8Array[] = [];
  let pendingBytes = 0;
  const flush = () => {
    if (!pendingBytes) return;
    const bytes = pending.length === 1 ? pending[0] : concatBytes(pending, pendingBytes);
    pending = [];
    pendingBytes = 0;
    post(bytes);
  };
  let firstByteAt = 0;
  try {
    await readWithStallLimit(
      body,
      (chunk) => {
        firstByteAt ||= performance.now();
        keptBytes += chunk.byteLength;
        if (keptBytes <= keepLimit) {
          kept.push(chunk);
          // The kept chunk stays here; the worker gets its own copy.
          chunk = chunk.slice();
        } else kept.length = 0;
        if (workerFailure) return;
        pending.push(chunk);
        pendingBytes += chunk.byteLength;
        if (pendingBytes >= POST_BYTES) flush();
      },
      options.stallMs,
    );
  } catch (err) {
    stopWorkers();
    builder.stop();
    throw err;
  }
  bodyReadAt = performance.now();
  timings.downloadMs = bodyReadAt - (firstByteAt || started);
  timings.firstByteMs = (firstByteAt || bodyReadAt) - started;

  options.onBodyRead?.();
  if (!workerFailure && coordinator) {
    flush();
    send(coordinator, { op: 'end' });
    // The limit runs from the last sign of progress: a large guide on a slow machine may take
    // longer than the limit in all, and parsing it again on the page would be far worse.
    let timer = setTimeout(() => failWorkers(new Error('Worker timeout')), timeoutMs);
    onActivity = () => {
      clearTimeout(timer);
      timer = setTimeout(() => failWorkers(new Error('Worker timeout')), timeoutMs);
    };
    try {
      const map = await result;
      clearTimeout(timer);
      return map;
    } catch {
      clearTimeout(timer);
    }
  }

  const reason = failureText(workerFailure);
  if (keptBytes > keepLimit) throw new Error(TOO_LARGE_MESSAGE + ' (' + reason + ')');
  console.warn(FALLBACK_WARNING, workerFailure);
  const bytes = await keptDocument(concatBytes(kept, keptBytes), keepLimit, reason);
  kept.length = 0;
  const map = parseXMLTVOnMainThread(new TextDecoder('utf-8').decode(bytes));
  options.onParsed?.();
  if (options.writeCache && map.size > 0) await writeEPGCache(map, options.connectionId);
  return map;
}

/**
 * The connection's fresh cached guide, read in a worker (a large record never blocks the page):
 * one worker reads the record, helper workers decode its parts, the page builds in order.
 */
export async function readEPGCacheInWorker(
  connectionId?: string | null,
  createWorker: WorkerFactory = createXmltvWorker,
  helpers = helperCount(),
): Promise<ProgramMap | null> {
  const timings: Record<string, number> = { handOverMs: 0, decodeMs: 0 };
  guideTimings.read = timings;
  const started = performance.now();
  const workers: Worker[] = [];
  const builder = new MapBuilder();
  try {
    const map = await new Promise<ProgramMap | null>((resolve, reject) => {
      const early = new Map<number, PackedPrograms>();
      let next = 0;
      let total = -1;
      const settleIfWhole = () => {
        if (next === total) resolve(builder.finish());
      };
      const onMessage = (event: MessageEvent<WorkerToPage>) => {
        const t = performance.now();
        const m = event.data;
        if (m.op === 'programs') {
          if (m.seq === undefined || m.seq === next) {
            builder.add(m.packed);
            next++;
            for (let held = early.get(next); held; held = early.get(next)) {
              early.delete(next++);
              builder.add(held);
            }
          } else early.set(m.seq, m.packed);
          timings.handOverMs += performance.now() - t;
          timings.decodeMs += m.decodeMs ?? 0;
          settleIfWhole();
        } else if (m.op === 'done') {
          Object.assign(timings, {
            getMs: m.timings.getMs ?? 0,
            decodeMs: timings.decodeMs + (m.timings.decodeMs ?? 0),
          });
          total = m.batches ?? next;
          settleIfWhole();
        } else if (m.op === 'miss') {
          resolve(null);
        } else if (m.op === 'error') reject(new Error(m.message));
      };
      const onError = (e: ErrorEvent) => {
        e.preventDefault?.();
        reject(new Error(e.message));
      };
      const reader = createWorker();
      workers.push(reader);
      reader.onmessage = onMessage;
      reader.onerror = onError;
      const ports: MessagePort[] = [];
      for (let i = 0; i < helpers; i++) {
        const helper = createWorker();
        workers.push(helper);
        helper.onmessage = onMessage;
        helper.onerror = onError;
        const channel = new MessageChannel();
        send(helper, { op: 'read-helper', port: channel.port1 }, [channel.port1]);
        ports.push(channel.port2);
      }
      send(reader, { op: 'read-cache', connectionId: connectionId ?? null, helpers: ports }, ports);
    });
    if (!map) builder.stop();
    timings.buildMs = builder.buildMs;
    timings.sortMs = builder.sortMs;
    timings.totalMs = performance.now() - started;
    return map;
  } catch {
    builder.stop();
    return readEPGCache(connectionId);
  } finally {
    for (const w of workers) w.terminate();
  }
}

/**
 * The cached guide of a connection, or null. With a callback it reports "Loading cached guide..."
 * before the read and the channel count after a hit.
 */
export async function loadCachedEPG(
  onProgress?: ProgressCallback,
  connectionId?: string | null,
): Promise<ProgramMap | null> {
  onProgress?.('Loading cached guide...');
  const map = await readEPGCacheInWorker(connectionId);
  if (map) onProgress?.('Loaded ' + map.size + ' channels from cache');
  return map;
}
