// Page side of the XMLTV workers: the streamed parse of a download (cut in one worker, parsed
// by helper workers, cached by the worker), and the worker-side cache read. Nothing here ever
// leaves the page thread busy for long.
//
// A guide load, stage by stage, with the unit that holds each stage's state and the bound it
// keeps (StreamedGuideParse runs them; each unit's state is a tagged union of its stages):
//
//   download ─▶ cut ─▶ parse ─▶ hand-over ─▶ cache write
//
//   download    loaders.ts: the head limit; the body's floor and deadline (responseLimits.ts).
//               PageBodyRead: the page reads the body (stall limit, GUIDE_MAX_BYTES) and posts it
//               in pieces of POST_BYTES; or SocketWait: the cutting worker reads it from the
//               shell's socket (worker/socketRead.ts: floor, deadline, stall) while the page waits
//               (the stall limit and SOCKET_GRACE_MS). KeptBody: what the page keeps of the body
//               for its own parse (FALLBACK_KEEP_BYTES).
//   cut         WorkerTeam, the cutting worker (coordinator.ts): gzip inflated by a helper,
//               programme elements cut into batches (GUIDE_MAX_BYTES of document), at most
//               BATCHES_PER_HELPER queued per helper.
//   parse       WorkerTeam, the parse helpers (parseHelper.ts): the entity and nesting limits.
//               WorkerClock: the workers' limit, from the last sign of progress.
//   hand-over   GuideHandOver: batches in document order into the packed map; the guide is the
//               caller's at 'parsed'.
//   cache write CacheWriteWatch: the cutting worker's write, watched for silence and
//               CACHE_WRITE_LIMIT_MS. RecordWriters: a removal waits until no one can write the
//               record (the worker, or the page after its own parse).
//
// Any worker failure that is not final falls back to a page parse of KeptBody (fallback()). One
// way out ends every stage: destroy(), and cancel() or the load's signal, which also fails the
// load. The messages between the stages and their order are in worker/protocol.ts
// (STREAM_ORDER).
import { failureText } from '../platform/failure';
import type { BodyGuard } from '../platform/responseLimits';
import type { ProgressCallback } from '../catalogue/types';
import { concatBytes, joinBytes } from '../platform/bytes';
import { InflateError, InflateLimitError, inflateBytesInSlices } from '../platform/inflate';
import { deleteEPGCache, partTransfer, readEPGCache, writeEPGCache } from './cache';
import type { PackedPrograms } from './columns';
import { PackedProgramMap } from './packedMap';
import type { ProgramMap } from './types';
import {
  DECOMPRESSION_FAILED,
  GUIDE_MAX_BYTES,
  guideTooLargeMessage,
  type PageToWorker,
  type WorkerToPage,
} from './worker/protocol';
import { parseXMLTVOnMainThread } from './xmltv';

export const XMLTV_WORKER_TIMEOUT_MS = 60_000;
/** A cache read that hears nothing from its workers for this long is a miss. */
export const CACHE_READ_STALL_MS = 15_000;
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

/**
 * Parses a whole document through the streamed worker parse; on time-out, worker error or no
 * worker, on the page thread. Never fails.
 */
export function parseXMLTVInWorker(
  text: string,
  createWorker: WorkerFactory = createXmltvWorker,
  timeoutMs = XMLTV_WORKER_TIMEOUT_MS,
): Promise<ProgramMap> {
  const bytes = new TextEncoder().encode(text);
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(bytes);
      controller.close();
    },
  });
  // The text is in memory already: the fallback may always have it.
  return parseXMLTVStream(body, {
    connectionId: null,
    writeCache: false,
    createWorker,
    timeoutMs,
    keepBytes: Infinity,
  });
}

/**
 * Number of helper workers that parse batches beside the cutting worker: every core but the
 * page's and the cutting worker's (parsing is what bounds a large load once the body arrives
 * fast), at most MAX_HELPERS.
 */
export function helperCount(): number {
  const cores = (typeof navigator !== 'undefined' && navigator.hardwareConcurrency) || 2;
  return Math.max(1, Math.min(MAX_HELPERS, cores - 2));
}
const MAX_HELPERS = 8;

function isGzip(bytes: Uint8Array): boolean {
  return bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;
}

/**
 * A kept body as the document's bytes: a gzip body (first bytes 1f 8b) is inflated, at most
 * `limit` bytes of it (beyond that, TOO_LARGE_MESSAGE with `reason`), and a cut-off one gives
 * what arrived, as in the workers; any other is as it is. Inflating pauses for the page's other
 * tasks now and then.
 */
async function keptDocument(bytes: Uint8Array, limit: number, reason: string): Promise<Uint8Array> {
  if (!isGzip(bytes)) return bytes;
  try {
    return await inflateBytesInSlices(bytes, 'gzip', limit, KEPT_INFLATE_SLICE_MS, true);
  } catch (err) {
    if (err instanceof InflateLimitError) throw new Error(TOO_LARGE_MESSAGE + ' (' + reason + ')');
    if (err instanceof InflateError) throw new Error(DECOMPRESSION_FAILED + err.message);
    throw err;
  }
}

const KEPT_INFLATE_SLICE_MS = 50;

/**
 * Reads a stream to its end, handing each chunk on. Fails with EPG_STALL_MESSAGE (and cancels
 * the stream) when no chunk arrives for `stallMs`, and with the signal's reason (cancelling it
 * too) once `signal` is aborted. The body's floor and deadline are the stream's own (a body
 * read under responseLimits.ts fails by itself).
 */
export async function readWithStallLimit(
  stream: ReadableStream<Uint8Array>,
  onChunk: (chunk: Uint8Array) => void,
  stallMs = EPG_STALL_TIMEOUT_MS,
  signal?: AbortSignal,
): Promise<void> {
  const reader = stream.getReader();
  const aborted = signal ? abortedPromise(signal) : null;
  for (;;) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stalled = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(EPG_STALL_MESSAGE)), stallMs);
    });
    let next: ReadableStreamReadResult<Uint8Array>;
    try {
      next = await Promise.race(aborted ? [reader.read(), stalled, aborted] : [reader.read(), stalled]);
    } catch (err) {
      clearTimeout(timer);
      reader.cancel(err).catch(() => {});
      throw err;
    }
    clearTimeout(timer);
    if (next.done) return;
    if (!next.value.byteLength) continue;
    try {
      onChunk(next.value);
    } catch (err) {
      // The taker wants no more of it (a body past its limit): nor does the source send more.
      reader.cancel(err).catch(() => {});
      throw err;
    }
  }
}

/** Rejects with the signal's reason once it is aborted (at once when it already is). */
function abortedPromise(signal: AbortSignal): Promise<never> {
  const aborted = new Promise<never>((_, reject) => {
    if (signal.aborted) reject(abortReason(signal));
    else signal.addEventListener('abort', () => reject(abortReason(signal)), { once: true });
  });
  aborted.catch(() => {});
  return aborted;
}

export const LOAD_CANCELLED = 'Guide load cancelled';

/** What a load ended by `signal` fails with: the reason given, else LOAD_CANCELLED. */
export function abortReason(signal: AbortSignal): unknown {
  const reason: unknown = signal.reason;
  return reason instanceof Error && reason.name !== 'AbortError' ? reason : new Error(LOAD_CANCELLED);
}

export interface StreamParseOptions {
  connectionId: string | null;
  /**
   * Ends the load whatever stage it is in (its download, workers and helpers at once), failing
   * it with the signal's reason; once the guide has been handed on, its cache write goes on.
   */
  signal?: AbortSignal;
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
  /**
   * The shell's loopback socket for the body, if it offers one: the cutting worker then reads
   * the body itself, past the page, and sends the page a copy of it while it is within
   * `keepBytes`, for the fallback.
   */
  socket?: () => Promise<{ url: string; token: string } | null>;
  /** The body's length as its head declares it, when it does. */
  declaredBytes?: number;
  /** The guide's limit, of its body and its document (GUIDE_MAX_BYTES). */
  maxBytes?: number;
  /**
   * The floor and deadline the body is read under (responseLimits.ts). The page's own read of
   * the body keeps them by itself; a read from the socket is given them here.
   */
  bodyGuard?: BodyGuard;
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
 * The cache write after a parse goes on past the load: the worker that writes is given this long
 * in all, and the load's own limit without a word from it, before it is ended (the write is
 * then cut short and only logged).
 */
export const CACHE_WRITE_LIMIT_MS = 300_000;
export const CACHE_WRITE_FAILED = '[EPG] Guide cache write failed:';

/** Loads that may still write their connection's record (see forgetConnectionGuide). */
const liveRuns = new Set<StreamedGuideParse>();

/**
 * Deletes a removed connection's cached guide once no load of it can write the record again:
 * each such load is ended (a guide already handed on keeps only its write) and told to write
 * none, and a write already going on is waited for.
 */
export async function forgetConnectionGuide(connectionId: string): Promise<void> {
  const runs = [...liveRuns].filter((run) => run.connectionId === connectionId);
  for (const run of runs) run.cancel(new Error(LOAD_CANCELLED));
  await Promise.all(runs.map((run) => run.dropCacheWrite()));
  await deleteEPGCache(connectionId);
}

/** Time beyond the download's own stall limit that a silent cutting worker is given. */
const SOCKET_GRACE_MS = 5_000;

/**
 * One streamed parse of a guide body, its stages held by the units below. The body goes to one
 * worker as it arrives (which inflates it when it is gzip and cuts it) and its batches are
 * parsed by helper workers; the cutting worker also writes the cache. The page builds the
 * programmes as batches come back. Any worker failure falls back to the page-thread parse of the
 * whole body (and a page-side cache write), unless the failure is final (a guide past a limit)
 * or the page has no whole body to parse. `destroy` ends its workers, its timer and the
 * page-side build, whatever state it is in; `cancel` (or the options' signal) also fails the
 * load, ending its download.
 */
export class StreamedGuideParse {
  private readonly timings: Record<string, number> = { handOverMs: 0 };
  private readonly started = performance.now();
  private readonly maxBytes: number;
  private readonly workers: WorkerTeam;
  private readonly clock: WorkerClock;
  private readonly kept: KeptBody;
  private readonly page: PageBodyRead;
  private readonly socket = new SocketWait();
  private readonly handOver = new GuideHandOver();
  /** The guide is parsed and handed on; the cutting worker still writes the record. */
  private readonly write: CacheWriteWatch;
  private readonly records = new RecordWriters();
  /**
   * Why the workers failed, once they have. `final`: the failure is the load's (a guide past a
   * limit, a cancelled load) and nothing is parsed on the page.
   */
  private workerFailure: { error: unknown; final: boolean } | null = null;
  private bodyReadAt = 0;
  /** The parse has returned or failed (its caller is done with it). */
  private parseOver = false;
  private readonly onAbort = () => this.cancel(abortReason(this.options.signal!));

  constructor(private readonly options: StreamParseOptions) {
    const timeoutMs = options.timeoutMs ?? XMLTV_WORKER_TIMEOUT_MS;
    this.maxBytes = options.maxBytes ?? GUIDE_MAX_BYTES;
    this.workers = new WorkerTeam(options.createWorker ?? createXmltvWorker);
    this.clock = new WorkerClock(timeoutMs, () => this.failWorkers(new Error('Worker timeout')));
    this.kept = new KeptBody(options.keepBytes ?? FALLBACK_KEEP_BYTES);
    this.page = new PageBodyRead(this.maxBytes, (bytes) => this.post(bytes));
    this.write = new CacheWriteWatch(timeoutMs, (failure) => this.writeOver(failure));
    guideTimings.load = this.timings;
    if (options.writeCache) liveRuns.add(this);
    try {
      this.workers.start(options.helpers ?? helperCount(), {
        stream: { connectionId: options.connectionId, writeCache: options.writeCache, maxBytes: this.maxBytes },
        message: (m) => this.onMessage(m),
        failed: (message) => this.failWorkers(new Error('Worker error: ' + message)),
        helperFailed: (message) => this.helperFailed(message),
      });
    } catch (err) {
      this.failWorkers(err);
    }
    options.signal?.addEventListener('abort', this.onAbort, { once: true });
  }

  /** The guide of `body`. Fails only when the body cannot be read (including a stall). */
  async parse(body: ReadableStream<Uint8Array>): Promise<ProgramMap> {
    try {
      this.throwIfCancelled();
      const declared = this.options.declaredBytes;
      if (declared !== undefined && declared > this.maxBytes) {
        // Refused at the head: nothing of the body is read.
        body.cancel().catch(() => {});
        throw new Error(guideTooLargeMessage(this.maxBytes));
      }
      if (this.options.socket && (await this.readFromSocket())) return await this.parsed();
      this.throwIfCancelled();
      await this.readFromPage(body);
      return await this.parsed();
    } catch (err) {
      this.destroy();
      throw err;
    }
  }

  /** The page reads the body and hands it on to the cutting worker, keeping it while it may. */
  private async readFromPage(body: ReadableStream<Uint8Array>): Promise<void> {
    this.kept.readByPage();
    // A result decided while the socket was tried ends the read before it begins.
    const decided = this.decidedFailure();
    if (decided) this.page.end(decided);
    await this.page.read(body, (chunk) => this.take(chunk), this.options.stallMs);
    this.bodyReadAt = performance.now();
    const firstByteAt = this.page.firstByteAt;
    this.timings.downloadMs = this.bodyReadAt - (firstByteAt || this.started);
    this.timings.firstByteMs = (firstByteAt || this.bodyReadAt) - this.started;
    this.options.onBodyRead?.();
    if (!this.workerFailure && this.workers.coordinator) {
      this.page.flush();
      this.workers.send({ op: 'end' });
    }
  }

  /** A chunk the page read: kept while it may be; what of it goes on to the cutting worker. */
  private take(chunk: Uint8Array): Uint8Array | null {
    const onward = this.kept.take(chunk);
    // Nothing more read can change a result already decided: the read ends here.
    const decided = this.decidedFailure();
    if (decided) throw decided;
    return this.workerFailure ? null : onward;
  }

  private post(bytes: Uint8Array): void {
    if (this.workerFailure || !this.workers.coordinator) return;
    try {
      this.workers.send({ op: 'chunk', bytes }, [bytes.buffer as ArrayBuffer]);
    } catch {
      // A buffer that cannot be handed over (shared with something else) goes as a copy.
      this.workers.send({ op: 'chunk', bytes: bytes.slice() });
    }
  }

  /**
   * The body read by the cutting worker from the shell's socket: true once it is read whole,
   * false when no socket could be used (nothing was read; the page reads the body). Fails as a
   * body read fails.
   */
  private async readFromSocket(): Promise<boolean> {
    const offer = await this.options.socket!().catch(() => null);
    this.throwIfCancelled();
    if (!offer || !this.workers.coordinator || this.workerFailure) return false;
    const stallMs = this.options.stallMs ?? EPG_STALL_TIMEOUT_MS;
    const read = this.socket.begin();
    // A body declared larger than the page may keep is not copied at all.
    const limit = this.kept.limit;
    const declared = this.options.declaredBytes;
    const declaredTooLarge = declared !== undefined && declared > limit;
    const keepBytes = declaredTooLarge ? 0 : Number.isFinite(limit) ? limit : Number.MAX_SAFE_INTEGER;
    this.workers.send({
      op: 'socket',
      url: offer.url,
      token: offer.token,
      stallMs,
      stallMessage: EPG_STALL_MESSAGE,
      keepBytes,
      lowSpeed: this.options.bodyGuard?.limits.lowSpeed ?? null,
      totalMs: this.options.bodyGuard?.remainingMs() ?? null,
    });
    this.kept.copiedBySocket(declaredTooLarge);
    // The worker's own stall limit ends a silent download; this one ends a worker that stops
    // answering at all (a stuck thread cannot fire its own timer).
    this.clock.arm(Math.max(this.clock.limitMs, stallMs + SOCKET_GRACE_MS));
    let whole: boolean;
    try {
      // A worker failure ends the read too. Before the socket opened the body is still the
      // page's to read; after, none of it can be read again.
      whole = await Promise.race([
        read,
        this.handOver.result.then(
          () => true,
          () => this.socket.opened,
        ),
      ]);
      this.throwIfCancelled();
    } finally {
      this.socket.end();
      this.clock.stop();
    }
    if (!whole) return false;
    this.kept.socketEnded();
    // The worker failed while it read the body, and the page has no whole copy: only a body
    // known to be larger than the page keeps is too large to parse without a worker; any other
    // fails as its worker did.
    const decided = this.decidedFailure();
    if (decided) throw decided;
    this.bodyReadAt = performance.now();
    this.timings.downloadMs = this.bodyReadAt - this.started;
    this.timings.viaSocket = 1;
    this.options.onBodyRead?.();
    return true;
  }

  /**
   * The load's failure once nothing the page reads can change it: a final one (a guide past a
   * limit, a cancelled load), or a worker failure with no whole body for the page to parse.
   * Null while the load may still succeed.
   */
  private decidedFailure(): unknown {
    const failure = this.workerFailure;
    if (!failure) return null;
    if (failure.final) return failure.error;
    if (this.kept.stage === 'past-limit') return new Error(TOO_LARGE_MESSAGE + ' (' + failureText(failure.error) + ')');
    if (this.kept.stage === 'lost') return failure.error;
    return null;
  }

  /** The parse once the whole body is with the workers: their map, or the fallback's. */
  private async parsed(): Promise<ProgramMap> {
    if (!this.workerFailure && this.workers.coordinator) {
      // The limit runs from the last sign of progress: a large guide on a slow machine may take
      // longer than the limit in all, and parsing it again on the page would be far worse.
      this.clock.arm();
      try {
        return await this.handOver.result;
      } catch {
        // falls back below
      } finally {
        this.clock.stop();
      }
    }
    return this.fallback();
  }

  get connectionId(): string | null {
    return this.options.connectionId;
  }

  /**
   * Ends the load now, failing it with `reason`: its download, workers and helpers end at once
   * and nothing is parsed on the page. A guide already handed on keeps its cache write.
   */
  cancel(reason: unknown): void {
    if (this.write.writing || this.parseOver) return;
    this.socket.fail(reason);
    this.failWorkers(reason, true);
    this.page.end(reason);
  }

  private throwIfCancelled(): void {
    if (this.options.signal?.aborted) throw abortReason(this.options.signal);
    if (this.workerFailure?.final && this.page.ended) throw this.workerFailure.error;
  }

  /**
   * Ends its workers, its timer and the page-side build, whatever state it is in; but a cache
   * write going on after the parse runs on to its end or its limit.
   */
  destroy(): void {
    this.clock.stop();
    this.kept.release();
    this.page.release();
    if (this.write.writing) return this.workers.endHelpers();
    this.stopWorkers();
  }

  /** The caller is done with the parse: the run ends once no record can be written any more. */
  finish(): void {
    this.parseOver = true;
    this.options.signal?.removeEventListener('abort', this.onAbort);
    this.destroy();
    this.leaveWhenIdle();
  }

  /** Writes no record from now on; settles once none can be written any more. */
  dropCacheWrite(): Promise<void> {
    const dropped = this.records.drop();
    if (this.workers.alive) this.workers.send({ op: 'drop-cache' });
    else this.records.releaseAfterPageWrite();
    return dropped;
  }

  /**
   * Leaves the loads that may write once the parse is over and no write goes on: until then a
   * removal must find the run, whichever of its workers or the page would write the record.
   */
  private leaveWhenIdle(): void {
    if (!this.parseOver || this.write.writing) return;
    this.records.afterPageWrite(() => {
      liveRuns.delete(this);
      this.records.release();
    });
  }

  /** The write is over (`failure`: cut short, or its worker failed); the run is done. */
  private writeOver(failure?: string): void {
    if (failure !== undefined) console.warn(CACHE_WRITE_FAILED, failure);
    this.stopWorkers();
    this.leaveWhenIdle();
  }

  /** The cutting worker's messages, in the order of STREAM_ORDER (worker/protocol.ts). */
  private onMessage(m: WorkerToPage): void {
    const t = performance.now();
    this.clock.heard();
    this.write.heard();
    const timings = this.timings;
    if (m.op === 'programs') {
      this.handOver.add(m.packed);
      timings.handOverMs += performance.now() - t;
    } else if (m.op === 'parsed') {
      // Every batch came before this: the guide is whole and is used now, while the cutting
      // worker writes the record.
      timings.parseTailMs = performance.now() - this.bodyReadAt;
      this.options.onParsed?.();
      timings.buildMs = this.handOver.programs.buildMs;
      timings.sortMs = this.handOver.programs.sortMs;
      timings.totalMs = performance.now() - this.started;
      // The helpers are done; the cutting worker writes on.
      this.workers.endHelpers();
      this.write.start();
      this.handOver.handOn();
    } else if (m.op === 'done') {
      Object.assign(timings, m.timings);
      this.write.end();
      this.records.release();
    } else if (m.op === 'cache-dropped') this.records.release();
    else if (m.op === 'kept') this.kept.copied(m.bytes);
    else if (m.op === 'body-read') {
      this.kept.socketDelivered(m.bytes);
      this.socket.settle(true);
    } else if (m.op === 'socket-failed') this.socket.settle(false);
    else if (m.op === 'socket-opened') this.socket.markOpened();
    else if (m.op === 'body-error') this.socket.fail(new Error(m.message));
    else if (m.op === 'error' && m.final) this.failWorkers(new Error(m.message), true);
    else if (m.op === 'error') this.failWorkers(new Error('Worker error: ' + m.message));
  }

  /**
   * A helper failed. While the cutting worker still reads the body from the socket, it reads
   * on for the page's copy and reports the failure at the end; otherwise the load falls back now.
   */
  private helperFailed(message: string): void {
    if (this.workerFailure) return;
    if (!this.socket.reading || !this.workers.coordinator) return this.failWorkers(new Error('Worker error: ' + message));
    this.workers.endHelpers();
    this.workers.send({ op: 'abandon', message });
  }

  private failWorkers(err: unknown, final = false): void {
    if (this.write.writing) return this.write.end(failureText(err));
    if (this.workerFailure) return;
    this.workerFailure = { error: err, final };
    this.stopWorkers();
    this.handOver.fail(err);
    // The page may still be reading the body: it stops once the body can change nothing.
    const decided = this.kept.stage === 'reading' ? this.decidedFailure() : null;
    if (decided) this.page.end(decided);
  }

  private stopWorkers(): void {
    this.workers.stop();
    if (this.write.writing) return;
    // No worker is left to write the record (the page writes one only when not dropped).
    this.records.releaseAfterPageWrite();
  }

  /** The page-thread parse of the kept body, after a worker failure. */
  private async fallback(): Promise<ProgramMap> {
    const decided = this.decidedFailure();
    if (decided) throw decided;
    const failure = this.workerFailure?.error;
    const body = this.kept.takeWhole();
    if (!body) throw failure;
    console.warn(FALLBACK_WARNING, failure);
    const bytes = await keptDocument(body, this.kept.limit, failureText(failure));
    this.throwIfCancelled();
    const map = parseXMLTVOnMainThread(new TextDecoder('utf-8').decode(bytes));
    this.options.onParsed?.();
    // The guide is used at once; its record is written meanwhile (a failure is only logged).
    if (this.options.writeCache && map.size > 0 && !this.records.dropped) {
      this.records.pageWriting(writeEPGCache(map, this.options.connectionId));
    }
    return map;
  }
}

// --- The stages' units. Each holds its own state and the bound it keeps. ---

/**
 * Download, the page's own read of the body: to its end under the stall limit and the guide's
 * size (`maxBytes`, GUIDE_MAX_BYTES; the body's floor and deadline are the stream's own), its
 * chunks gathered up to POST_BYTES before each goes to the cutting worker (`post`). `end` stops
 * the read, before it begins or while it goes on.
 */
class PageBodyRead {
  private state:
    | { stage: 'before' }
    | { stage: 'reading'; bytes: number; pending: Uint8Array[]; pendingBytes: number }
    | { stage: 'over' } = { stage: 'before' };
  private readonly stop = new AbortController();
  /** When the first byte came (0 before it). */
  firstByteAt = 0;

  constructor(
    private readonly maxBytes: number,
    private readonly post: (bytes: Uint8Array) => void,
  ) {}

  get ended(): boolean {
    return this.stop.signal.aborted;
  }

  /**
   * Reads `body` to its end. `take` gives what of each chunk goes on to the worker (null for
   * nothing), or throws to end the read with its failure.
   */
  async read(
    body: ReadableStream<Uint8Array>,
    take: (chunk: Uint8Array) => Uint8Array | null,
    stallMs?: number,
  ): Promise<void> {
    const reading = { stage: 'reading' as const, bytes: 0, pending: [] as Uint8Array[], pendingBytes: 0 };
    this.state = reading;
    await readWithStallLimit(
      body,
      (chunk) => {
        this.firstByteAt ||= performance.now();
        reading.bytes += chunk.byteLength;
        if (reading.bytes > this.maxBytes) throw new Error(guideTooLargeMessage(this.maxBytes));
        const onward = take(chunk);
        if (!onward || this.state !== reading) return;
        reading.pending.push(onward);
        reading.pendingBytes += onward.byteLength;
        if (reading.pendingBytes >= POST_BYTES) this.flush();
      },
      stallMs,
      this.stop.signal,
    );
  }

  /** Hands on what is gathered. */
  flush(): void {
    if (this.state.stage !== 'reading' || !this.state.pendingBytes) return;
    const bytes = joinBytes(this.state.pending, this.state.pendingBytes);
    this.state.pending = [];
    this.state.pendingBytes = 0;
    this.post(bytes);
  }

  end(reason: unknown): void {
    this.stop.abort(reason);
  }

  /** Lets go of what is gathered; nothing more is handed on. */
  release(): void {
    this.state = { stage: 'over' };
  }
}

/**
 * Download, the cutting worker's read from the shell's socket (worker/socketRead.ts keeps its
 * floor, deadline and stall limit), as the page waits on it: `begin` gives true once the body is
 * read whole, false when the socket could not be used (nothing was read: the page reads the
 * body), and fails as a body read fails. `opened`: from then on the body is the socket's, the
 * page cannot read it.
 */
class SocketWait {
  private state:
    | { stage: 'before' }
    | { stage: 'reading'; opened: boolean; resolve: (whole: boolean) => void; reject: (err: unknown) => void }
    | { stage: 'over'; opened: boolean } = { stage: 'before' };

  begin(): Promise<boolean> {
    return new Promise<boolean>((resolve, reject) => {
      this.state = { stage: 'reading', opened: false, resolve, reject };
    });
  }

  get reading(): boolean {
    return this.state.stage === 'reading';
  }

  get opened(): boolean {
    return this.state.stage !== 'before' && this.state.opened;
  }

  markOpened(): void {
    if (this.state.stage === 'reading') this.state.opened = true;
  }

  settle(whole: boolean): void {
    if (this.state.stage === 'reading') this.state.resolve(whole);
  }

  fail(err: unknown): void {
    if (this.state.stage === 'reading') this.state.reject(err);
  }

  /** The page is done waiting. */
  end(): void {
    if (this.state.stage === 'reading') this.state = { stage: 'over', opened: this.state.opened };
  }
}

/**
 * What the page holds of the body for its own parse, should the workers fail, within `limit`
 * (FALLBACK_KEEP_BYTES):
 * - reading: the page reads the body itself and has kept all of it so far;
 * - copying: the cutting worker reads it from the socket and sends a copy, not yet known whole;
 * - whole: the copy is the whole body;
 * - past-limit: the body is larger than the page keeps: no page parse;
 * - lost: the socket read ended without a whole copy: the workers' failure is the load's.
 */
class KeptBody {
  private state:
    | { stage: 'reading' | 'copying' | 'whole'; chunks: Uint8Array[]; bytes: number }
    | { stage: 'past-limit' | 'lost' } = { stage: 'reading', chunks: [], bytes: 0 };

  constructor(readonly limit: number) {}

  get stage(): 'reading' | 'copying' | 'whole' | 'past-limit' | 'lost' {
    return this.state.stage;
  }

  /** The page reads the body from its start. */
  readByPage(): void {
    this.state = { stage: 'reading', chunks: [], bytes: 0 };
  }

  /** A chunk the page read: kept while within the limit. What goes on to the worker (its own copy of a kept chunk). */
  take(chunk: Uint8Array): Uint8Array {
    if (this.state.stage !== 'reading') return chunk;
    if (this.state.bytes + chunk.byteLength > this.limit) {
      this.state = { stage: 'past-limit' };
      return chunk;
    }
    this.state.chunks.push(chunk);
    this.state.bytes += chunk.byteLength;
    return chunk.slice();
  }

  /**
   * The cutting worker reads the body from the socket: until it says the body is whole, what the
   * page keeps is the worker's copy, counted as it arrives; none of a body declared too large.
   */
  copiedBySocket(declaredPastLimit: boolean): void {
    this.state = declaredPastLimit ? { stage: 'past-limit' } : { stage: 'copying', chunks: [], bytes: 0 };
  }

  /** The worker's copy of the next piece, or null once the body passed the keep limit. */
  copied(bytes: ArrayBuffer | null): void {
    if (this.state.stage !== 'copying') return;
    if (bytes === null) this.state = { stage: 'past-limit' };
    else {
      this.state.chunks.push(new Uint8Array(bytes));
      this.state.bytes += bytes.byteLength;
    }
  }

  /** The socket delivered `bytes`: the copy counts as the body only when it is all of it. */
  socketDelivered(bytes: number): void {
    if (this.state.stage !== 'copying') return;
    if (bytes > this.limit) this.state = { stage: 'past-limit' };
    else if (this.state.bytes === bytes) this.state = { stage: 'whole', chunks: this.state.chunks, bytes };
    else this.state = { stage: 'lost' };
  }

  /** The socket read is over: a copy not yet known whole is lost (the socket gives no more). */
  socketEnded(): void {
    if (this.state.stage === 'copying') this.state = { stage: 'lost' };
  }

  /** The whole body for the page's parse, let go here; null when the page has none. */
  takeWhole(): Uint8Array | null {
    if (this.state.stage !== 'reading' && this.state.stage !== 'whole') return null;
    const body = concatBytes(this.state.chunks, this.state.bytes);
    this.state.chunks = [];
    return body;
  }

  release(): void {
    if ('chunks' in this.state) this.state.chunks = [];
  }
}

/**
 * Cut and parse: the cutting worker and its parse helpers, each helper given a port to it.
 * `stop` ends them all; `endHelpers` the helpers alone, once the parse is over (the cutting
 * worker then writes the record) or abandoned.
 */
class WorkerTeam {
  private state:
    | { stage: 'before' }
    | { stage: 'working' | 'stopped'; coordinator: Worker; helpers: Worker[] } = { stage: 'before' };

  constructor(private readonly create: WorkerFactory) {}

  /** The cutting worker, once made (also after it was ended: what is sent to it then is lost). */
  get coordinator(): Worker | null {
    return this.state.stage === 'before' ? null : this.state.coordinator;
  }

  /** The cutting worker is made and not ended. */
  get alive(): boolean {
    return this.state.stage === 'working';
  }

  start(
    count: number,
    on: {
      stream: { connectionId: string | null; writeCache: boolean; maxBytes: number };
      message: (m: WorkerToPage) => void;
      failed: (message: string) => void;
      helperFailed: (message: string) => void;
    },
  ): void {
    const coordinator = this.create();
    const helpers: Worker[] = [];
    // Set first: workers made before one that could not be made are still ended by `stop`.
    this.state = { stage: 'working', coordinator, helpers };
    const ports: MessagePort[] = [];
    for (let i = 0; i < count; i++) {
      const helper = this.create();
      helpers.push(helper);
      const channel = new MessageChannel();
      helper.onerror = (e) => {
        e.preventDefault?.();
        on.helperFailed(e.message);
      };
      send(helper, { op: 'helper', port: channel.port1 }, [channel.port1]);
      ports.push(channel.port2);
    }
    coordinator.onmessage = (event: MessageEvent<WorkerToPage>) => on.message(event.data);
    coordinator.onerror = (e) => {
      e.preventDefault?.();
      on.failed(e.message);
    };
    send(coordinator, { op: 'stream', ...on.stream, helpers: ports }, ports);
  }

  send(message: PageToWorker, transfer: Transferable[] = []): void {
    const coordinator = this.coordinator;
    if (coordinator) send(coordinator, message, transfer);
  }

  endHelpers(): void {
    if (this.state.stage === 'before') return;
    for (const h of this.state.helpers) h.terminate();
  }

  stop(): void {
    if (this.state.stage !== 'working') return;
    this.state.coordinator.terminate();
    for (const h of this.state.helpers) h.terminate();
    this.state = { stage: 'stopped', coordinator: this.state.coordinator, helpers: this.state.helpers };
  }
}

/**
 * The workers' limit (XMLTV_WORKER_TIMEOUT_MS, or the socket read's longer one): armed while the
 * page waits on them and started again by each sign of progress; past it `expired` runs.
 */
class WorkerClock {
  private state: { stage: 'off' } | { stage: 'running'; ms: number; timer: ReturnType<typeof setTimeout> } = {
    stage: 'off',
  };

  constructor(
    readonly limitMs: number,
    private readonly expired: () => void,
  ) {}

  arm(ms = this.limitMs): void {
    this.stop();
    this.state = { stage: 'running', ms, timer: setTimeout(this.expired, ms) };
  }

  /** A sign of progress: a running limit starts again. */
  heard(): void {
    if (this.state.stage === 'running') this.arm(this.state.ms);
  }

  stop(): void {
    if (this.state.stage === 'running') clearTimeout(this.state.timer);
    this.state = { stage: 'off' };
  }
}

/**
 * Store hand-over: the batches in document order into the packed map (lists are built as the
 * screens read them, not on the page's thread during the load); the guide is the caller's at
 * `handOn` ('parsed').
 */
class GuideHandOver {
  readonly programs = new PackedProgramMap();
  readonly result: Promise<ProgramMap>;
  private state:
    | { stage: 'building'; resolve: (map: ProgramMap) => void; reject: (err: unknown) => void }
    | { stage: 'handed-on' | 'failed' };

  constructor() {
    let building!: { stage: 'building'; resolve: (map: ProgramMap) => void; reject: (err: unknown) => void };
    this.result = new Promise<ProgramMap>((resolve, reject) => {
      building = { stage: 'building', resolve, reject };
    });
    this.result.catch(() => {});
    this.state = building;
  }

  add(packed: PackedPrograms): void {
    if (this.state.stage === 'building') this.programs.add(packed);
  }

  handOn(): void {
    if (this.state.stage !== 'building') return;
    this.state.resolve(this.programs);
    this.state = { stage: 'handed-on' };
  }

  fail(err: unknown): void {
    if (this.state.stage !== 'building') return;
    this.state.reject(err);
    this.state = { stage: 'failed' };
  }
}

/**
 * Cache write, who may still write the connection's record, for a removal that must wait until
 * none can: the cutting worker (its write watched by CacheWriteWatch) or the page after its own
 * parse. `drop` asks for no record and settles once none can be written any more.
 */
class RecordWriters {
  private state: { stage: 'writing' } | { stage: 'dropped'; waiters: Array<() => void> } = { stage: 'writing' };
  /** The page's own cache write after a fallback parse. */
  private pageWrite: Promise<void> = Promise.resolve();

  get dropped(): boolean {
    return this.state.stage === 'dropped';
  }

  drop(): Promise<void> {
    if (this.state.stage !== 'dropped') this.state = { stage: 'dropped', waiters: [] };
    const waiters = this.state.waiters;
    return new Promise<void>((resolve) => waiters.push(resolve));
  }

  /** No worker writes the record any more: those waiting go once no page write goes on either. */
  releaseAfterPageWrite(): void {
    void this.pageWrite.then(() => this.release());
  }

  /** No record can be written any more. */
  release(): void {
    if (this.state.stage === 'dropped') for (const resolve of this.state.waiters.splice(0)) resolve();
  }

  pageWriting(write: Promise<void>): void {
    this.pageWrite = write.finally(() => this.release());
  }

  afterPageWrite(run: () => void): void {
    void this.pageWrite.then(run);
  }
}

/**
 * The cutting worker's cache write after the guide was handed on, which goes on past the load:
 * watched for silence (the load's own worker limit) and for its whole length
 * (CACHE_WRITE_LIMIT_MS). `over` is called once, with the failure text when it was cut short.
 */
class CacheWriteWatch {
  private state:
    | { stage: 'before' | 'over' }
    | { stage: 'writing'; silence: ReturnType<typeof setTimeout>; deadline: ReturnType<typeof setTimeout> } = {
    stage: 'before',
  };

  constructor(
    private readonly silenceMs: number,
    private readonly over: (failure?: string) => void,
  ) {}

  get writing(): boolean {
    return this.state.stage === 'writing';
  }

  start(): void {
    if (this.state.stage !== 'before') return;
    this.state = {
      stage: 'writing',
      silence: this.silenceTimer(),
      deadline: setTimeout(
        () => this.end('took longer than ' + CACHE_WRITE_LIMIT_MS / 1000 + ' s'),
        CACHE_WRITE_LIMIT_MS,
      ),
    };
  }

  /** The writing worker was heard from: the silence starts again. */
  heard(): void {
    if (this.state.stage !== 'writing') return;
    clearTimeout(this.state.silence);
    this.state.silence = this.silenceTimer();
  }

  /** The write is over (`failure`: cut short, or its worker failed). */
  end(failure?: string): void {
    if (this.state.stage !== 'writing') return;
    clearTimeout(this.state.silence);
    clearTimeout(this.state.deadline);
    this.state = { stage: 'over' };
    this.over(failure);
  }

  private silenceTimer(): ReturnType<typeof setTimeout> {
    return setTimeout(
      () => this.end('no word from the writing worker for ' + this.silenceMs / 1000 + ' s'),
      this.silenceMs,
    );
  }
}

/** Parses a guide body as it downloads (StreamedGuideParse), its workers ended at the end. */
export async function parseXMLTVStream(
  body: ReadableStream<Uint8Array>,
  options: StreamParseOptions,
): Promise<ProgramMap> {
  const run = new StreamedGuideParse(options);
  try {
    return await run.parse(body);
  } finally {
    run.finish();
  }
}

/**
 * The connection's fresh cached guide, read in a worker (a large record never blocks the page):
 * one worker reads the record, the page hands its parts on to helper workers that decode them,
 * and builds in order.
 */
export async function readEPGCacheInWorker(
  connectionId?: string | null,
  createWorker: WorkerFactory = createXmltvWorker,
  helpers = helperCount(),
  stallMs = CACHE_READ_STALL_MS,
): Promise<ProgramMap | null> {
  // A platform without workers at all has no other way to read its cache.
  if (createWorker === createXmltvWorker && typeof Worker === 'undefined') return readEPGCache(connectionId);
  const timings: Record<string, number> = { handOverMs: 0, decodeMs: 0 };
  guideTimings.read = timings;
  const started = performance.now();
  const workers: Worker[] = [];
  // Lists are built as the screens read them: the guide draws long before a million
  // programmes could all be built.
  const programs = new PackedProgramMap();
  let stall: ReturnType<typeof setTimeout> | undefined;
  try {
    const map = await new Promise<ProgramMap | null>((resolve, reject) => {
      // A read that stops moving (a database or a worker that never answers) is a miss: the
      // connect goes on and the guide is downloaded, instead of waiting for ever.
      const moving = () => {
        clearTimeout(stall);
        stall = setTimeout(() => {
          console.warn('[EPG] Guide cache read stalled; reading the guide from its source instead');
          resolve(null);
        }, stallMs);
      };
      moving();
      const early = new Map<number, PackedPrograms>();
      let next = 0;
      let total = -1;
      const settleIfWhole = () => {
        if (next === total) resolve(programs);
      };
      const onMessage = (event: MessageEvent<WorkerToPage>) => {
        const t = performance.now();
        const m = event.data;
        moving();
        if (m.op === 'programs') {
          if (m.seq === undefined || m.seq === next) {
            programs.add(m.packed);
            next++;
            for (let held = early.get(next); held; held = early.get(next)) {
              early.delete(next++);
              programs.add(held);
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
        } else if (m.op === 'part') {
          send(
            decoders[m.seq % decoders.length],
            { op: 'decode-part', seq: m.seq, part: m.part },
            partTransfer(m.part),
          );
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
      const decoders: Worker[] = [];
      for (let i = 0; i < Math.max(1, helpers); i++) {
        const helper = createWorker();
        workers.push(helper);
        decoders.push(helper);
        helper.onmessage = onMessage;
        helper.onerror = onError;
      }
      send(reader, { op: 'read-cache', connectionId: connectionId ?? null });
    });
    timings.buildMs = programs.buildMs;
    timings.sortMs = programs.sortMs;
    timings.totalMs = performance.now() - started;
    return map;
  } catch (err) {
    // Decoding a large record on the page would freeze it for every connect: a worker that
    // fails makes the read a miss, and the guide is downloaded instead.
    console.warn('[EPG] Guide cache read failed; reading the guide from its source instead:', failureText(err));
    return null;
  } finally {
    clearTimeout(stall);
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
