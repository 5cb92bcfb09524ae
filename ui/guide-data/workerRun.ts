// Page side of the XMLTV workers: the one-shot parse with its 60-second limit and fallback,
// the streamed parse of a download (cut in one worker, parsed by helper workers, cached by the
// worker), and the worker-side cache read. Nothing here ever leaves the page thread busy for long.
import type { ProgressCallback } from '../catalogue/types';
import { readEPGCache, writeEPGCache } from './cache';
import { fromColumns, type ProgramColumns } from './columns';
import type { Program, ProgramMap, XMLTVParseResult } from './types';
import type { PageToWorker, WorkerToPage } from './worker/protocol';
import { parseXMLTVOnMainThread, sortByStart } from './xmltv';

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

function addColumns(columns: ProgramColumns, into: ProgramMap): void {
  let key = '';
  let list: Program[] | undefined;
  fromColumns(columns, (p) => {
    if (p.channelId !== key || !list) {
      key = p.channelId;
      list = into.get(key);
      if (!list) into.set(key, (list = []));
    }
    list.push(p);
  });
}

/** Longest stretch of building programmes before the page thread is given back. */
const BUILD_SLICE_MS = 8;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Adds the queued batches to the map in order, yielding between slices; stops when `stopped`. */
async function buildQueued(queued: ProgramColumns[], into: ProgramMap, stopped: () => boolean): Promise<void> {
  let sliceStart = performance.now();
  for (let i = 0; i < queued.length; i++) {
    if (stopped()) return;
    addColumns(queued[i], into);
    queued[i] = undefined as unknown as ProgramColumns;
    if (performance.now() - sliceStart >= BUILD_SLICE_MS) {
      await nextTask();
      sliceStart = performance.now();
    }
  }
  queued.length = 0;
}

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

/** The stream with its first chunk read ahead, so the caller can look at its first bytes. */
async function peek(stream: ReadableStream<Uint8Array>): Promise<{ first: Uint8Array | null; stream: ReadableStream<Uint8Array> }> {
  const reader = stream.getReader();
  const head = await reader.read();
  if (head.done) {
    reader.releaseLock();
    return { first: null, stream: new ReadableStream({ start: (c) => c.close() }) };
  }
  let sentHead = false;
  const rest = new ReadableStream<Uint8Array>({
    async pull(controller) {
      if (!sentHead) {
        sentHead = true;
        controller.enqueue(head.value);
        return;
      }
      const next = await reader.read();
      if (next.done) controller.close();
      else controller.enqueue(next.value);
    },
    cancel(reason) {
      return reader.cancel(reason);
    },
  });
  return { first: head.value, stream: rest };
}

/** Decompresses a gzip body (first bytes 1f 8b); any other body is passed on as it is. */
export async function decodedBody(stream: ReadableStream<Uint8Array>): Promise<ReadableStream<Uint8Array>> {
  const { first, stream: whole } = await peek(stream);
  if (first && isGzip(first)) {
    return whole.pipeThrough(new DecompressionStream('gzip') as unknown as TransformStream<Uint8Array, Uint8Array>);
  }
  return whole;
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

function concat(chunks: Uint8Array[], total: number): Uint8Array {
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.byteLength;
  }
  return out;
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

const POST_BYTES = 1 << 20;
/**
 * Bodies up to this size are kept for the page-thread fallback. A larger guide would freeze the
 * page for minutes and could exhaust its memory there, so its worker failure fails the load.
 */
export const FALLBACK_KEEP_BYTES = 64 * 1024 * 1024;
export const TOO_LARGE_MESSAGE = 'Guide too large to parse without a worker';

/**
 * Parses a guide body as it downloads. The document is cut in one worker and its batches parsed
 * by helper workers; the cutting worker also writes the cache. Any worker failure falls back to
 * the page-thread parse of the whole body (and a page-side cache write). Fails only when the
 * body cannot be read (including a stall).
 */
export async function parseXMLTVStream(body: ReadableStream<Uint8Array>, options: StreamParseOptions): Promise<ProgramMap> {
  const createWorker = options.createWorker ?? createXmltvWorker;
  const timeoutMs = options.timeoutMs ?? XMLTV_WORKER_TIMEOUT_MS;
  const keepLimit = options.keepBytes ?? FALLBACK_KEEP_BYTES;
  const stream = await decodedBody(body);
  const kept: Uint8Array[] = [];
  let keptBytes = 0;
  const workers: Worker[] = [];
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
    fail?.(err);
  };

  let coordinator: Worker | null = null;
  let onActivity = () => {};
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
    const map: ProgramMap = new Map();
    // Batches arrive while the guide downloads; their programmes are built once the parse is
    // over (while the worker writes the cache), a slice at a time between frames.
    const queued: ProgramColumns[] = [];
    let built: Promise<void> | null = null;
    coordinator.onmessage = (event: MessageEvent<WorkerToPage>) => {
      const m = event.data;
      onActivity();
      if (m.op === 'programs') queued.push(m.columns);
      else if (m.op === 'parsed') {
        options.onParsed?.();
        built = buildQueued(queued, map, () => workerFailure !== null);
      } else if (m.op === 'done') {
        stopWorkers();
        built ??= buildQueued(queued, map, () => workerFailure !== null);
        void built.then(() => {
          for (const list of map.values()) sortByStart(list);
          settle?.(map);
        });
      } else if (m.op === 'error') failWorkers(new Error('Worker error: ' + m.message));
    };
    coordinator.onerror = (e) => {
      e.preventDefault?.();
      failWorkers(new Error('Worker error: ' + e.message));
    };
    send(coordinator, { op: 'stream', connectionId: options.connectionId, writeCache: options.writeCache, helpers: ports }, ports);
  } catch (err) {
    failWorkers(err);
  }

  let pending: Uint8Array[] = [];
  let pendingBytes = 0;
  const flush = () => {
    if (!pendingBytes || workerFailure || !coordinator) return;
    const bytes = concat(pending, pendingBytes);
    pending = [];
    pendingBytes = 0;
    send(coordinator, { op: 'chunk', bytes: bytes.buffer as ArrayBuffer }, [bytes.buffer as ArrayBuffer]);
  };
  try {
    await readWithStallLimit(
      stream,
      (chunk) => {
        keptBytes += chunk.byteLength;
        if (keptBytes <= keepLimit) kept.push(chunk);
        else kept.length = 0;
        if (workerFailure) return;
        pending.push(chunk);
        pendingBytes += chunk.byteLength;
        if (pendingBytes >= POST_BYTES) flush();
      },
      options.stallMs,
    );
  } catch (err) {
    stopWorkers();
    throw err;
  }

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

  if (keptBytes > keepLimit) {
    throw new Error(TOO_LARGE_MESSAGE + ' (' + (workerFailure instanceof Error ? workerFailure.message : String(workerFailure)) + ')');
  }
  console.warn(FALLBACK_WARNING, workerFailure);
  const text = new TextDecoder('utf-8').decode(concat(kept, keptBytes));
  kept.length = 0;
  const map = parseXMLTVOnMainThread(text);
  options.onParsed?.();
  if (options.writeCache && map.size > 0) await writeEPGCache(map, options.connectionId);
  return map;
}

/** The connection's fresh cached guide, read in a worker (a large record never blocks the page). */
export async function readEPGCacheInWorker(
  connectionId?: string | null,
  createWorker: WorkerFactory = createXmltvWorker,
): Promise<ProgramMap | null> {
  let worker: Worker;
  try {
    worker = createWorker();
  } catch {
    return readEPGCache(connectionId);
  }
  const viaWorker = new Promise<ProgramMap | null>((resolve, reject) => {
    const map: ProgramMap = new Map();
    worker.onmessage = (event: MessageEvent<WorkerToPage>) => {
      const m = event.data;
      if (m.op === 'programs') addColumns(m.columns, map);
      else if (m.op === 'done') resolve(map);
      else if (m.op === 'miss') resolve(null);
      else if (m.op === 'error') reject(new Error(m.message));
    };
    worker.onerror = (e) => {
      e.preventDefault?.();
      reject(new Error(e.message));
    };
    send(worker, { op: 'read-cache', connectionId: connectionId ?? null });
  });
  try {
    return await viaWorker;
  } catch {
    return readEPGCache(connectionId);
  } finally {
    worker.terminate();
  }
}

/**
 * The cached guide of a connection, or null. With a callback it reports "Loading cached guide..."
 * before the read and the channel count after a hit.
 */
export async function loadCachedEPG(onProgress?: ProgressCallback, connectionId?: string | null): Promise<ProgramMap | null> {
  onProgress?.('Loading cached guide...');
  const map = await readEPGCacheInWorker(connectionId);
  if (map) onProgress?.('Loaded ' + map.size + ' channels from cache');
  return map;
}
