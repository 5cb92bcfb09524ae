/// <reference lib="webworker" />
// The cutting worker of a streamed load: takes the body as it downloads (a gzip body inflated
// by one of the helpers, or here when there are too few), cuts it into batches of programme
// elements, spreads them over the parse helpers, hands the results to the page in document
// order and writes the cache record.
import { joinBytes, ownedBytes } from '../../platform/bytes';
import { openEPGCache, putEPGCacheParts, type EPGCachePart } from '../cache';
import { failureText } from '../../platform/failure';
import { packedChannels } from '../columns';
import { ProgrammeByteSplitter } from '../byteSplitter';
import { isLimitFailure, MAX_ENTITY_EXPANSION_CHARS, MAX_ENTITY_REFERENCES, ProgrammeBatchReader } from '../xmltv';
import { Inflater } from './inflater';
import { parseBatch, type ParsedBatch } from './parseHelper';
import {
  BATCH_BYTES,
  DECOMPRESSION_FAILED,
  GUIDE_CACHE_MAX_BYTES,
  GUIDE_MAX_BYTES,
  guideTooLargeMessage,
  limitText,
  PROGRESS_INTERVAL_MS,
  type CoordinatorToHelper,
  type HelperToCoordinator,
  type InflaterToCoordinator,
  type SocketRead,
  type WorkerTimings,
} from './protocol';
import { SocketBodyRead } from './socketRead';
import { post, postPacked } from './workerScope';

/**
 * Batches a helper may hold (one parsing, the rest queued) before the body's next piece is
 * asked for: a body that arrives faster than the helpers parse waits at its source instead of
 * in the helpers' queues, where a whole guide's text could pile up.
 */
const BATCHES_PER_HELPER = 3;

const isGzip = (bytes: Uint8Array) => bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;

/** Cuts the streamed document into batches, spreads them over the helpers, collects in order. */
export class StreamCoordinator {
  private readonly splitter: ProgrammeByteSplitter;
  private readonly localReader: ProgrammeBatchReader | null;
  private readonly outstanding: number[];
  private inFlight = 0;
  /** Requests for the body's next piece, held until the helpers have room. */
  private readonly roomWaiters: Array<() => void> = [];
  private readonly usage: Array<{ references: number; expandedChars: number }>;
  private readonly results = new Map<number, ParsedBatch>();
  private readonly parts: Array<Omit<EPGCachePart, 'key'>> = [];
  private readonly channels = new Set<string>();
  private readonly timings: Required<Pick<WorkerTimings, 'cutMs' | 'inflateMs' | 'parseMs' | 'encodeMs'>> &
    WorkerTimings = {
    cutMs: 0,
    inflateMs: 0,
    parseMs: 0,
    encodeMs: 0,
  };
  private programmes = 0;
  private nextSeq = 0;
  private sent = 0;
  private started = false;
  /** The body's first byte, held until the second tells whether it is gzip. */
  private head: Uint8Array = new Uint8Array(0);
  private ended = false;
  private failed = false;
  private lastProgress = 0;
  /** No record is to be written (the connection is being removed). */
  private cacheDropped = false;
  /** Bytes of the body as it came, of the document (inflated), and of the part records kept. */
  private bodyBytes = 0;
  private documentBytes = 0;
  private partBytes = 0;
  /** The record is being written. */
  private writing = false;
  /** Why the record cannot be written whole, once a part failed to pack. */
  private cacheFailure: string | null = null;
  /** A gzip body goes through this inflater; its output is cut as it comes. */
  private inflater: Inflater | null = null;
  /**
   * The helper that inflates a gzip body instead of parsing: inflating and cutting on one
   * thread made this worker the bound of the whole load.
   */
  private inflatePort: MessagePort | null = null;
  /** Helpers that parse batches: the first ones, all but the inflating one. */
  private parsers: number;
  /** The body's read from the shell's socket while it goes on: whether the page keeps a copy. */
  private socketRead: SocketBodyRead | null = null;
  /** A failure held back until the page has the whole body it keeps (socket reads only). */
  private deferredFailure: string | null = null;
  /** Opened as the load starts, so the cache write can begin as soon as the parse ends. */
  private readonly database: Promise<IDBDatabase | null>;

  constructor(
    private readonly connectionId: string | null,
    private readonly writeCache: boolean,
    private readonly helpers: MessagePort[],
    private readonly maxBytes = GUIDE_MAX_BYTES,
    private readonly cacheMaxBytes = GUIDE_CACHE_MAX_BYTES,
  ) {
    this.database = writeCache ? openEPGCache().catch(() => null) : Promise.resolve(null);
    this.outstanding = helpers.map(() => 0);
    this.parsers = helpers.length;
    this.usage = helpers.map(() => ({ references: 0, expandedChars: 0 }));
    this.localReader = helpers.length ? null : new ProgrammeBatchReader();
    this.splitter = new ProgrammeByteSplitter((bytes, prelude) => this.dispatch(bytes, prelude), BATCH_BYTES);
    helpers.forEach((port, index) => {
      port.onmessage = (event: MessageEvent<HelperToCoordinator>) => this.onResult(index, event.data);
    });
  }

  chunk(bytes: Uint8Array): void {
    if (this.failed) return;
    this.bodyBytes += bytes.byteLength;
    if (this.bodyBytes > this.maxBytes) return this.tooLarge();
    if (!this.started) {
      // Gzip is told by the first two bytes, however the body's first pieces are cut.
      if (this.head.byteLength + bytes.byteLength < 2) {
        this.head = joinBytes([this.head, bytes], this.head.byteLength + bytes.byteLength);
        return;
      }
      if (this.head.byteLength) bytes = joinBytes([this.head, bytes], this.head.byteLength + bytes.byteLength);
      this.head = new Uint8Array(0);
      this.started = true;
      // One helper inflating leaves at least one parsing; with fewer, this worker inflates.
      if (isGzip(bytes) && this.helpers.length >= 2) {
        this.parsers--;
        this.inflatePort = this.helpers[this.parsers];
      } else if (isGzip(bytes)) this.inflater = this.startInflater();
    }
    if (this.inflatePort) {
      const message: CoordinatorToHelper = { op: 'inflate', bytes: ownedBytes(bytes).buffer as ArrayBuffer };
      this.inflatePort.postMessage(message, [message.bytes]);
      return;
    }
    if (this.inflater) {
      this.inflater.write(bytes);
      return;
    }
    this.cut(bytes);
  }

  /**
   * Reads the body from the shell's loopback socket (socketRead.ts). While the body is within
   * `keepBytes`, a copy of each piece goes to the page, which then has the whole body for its
   * fallback should the parse fail.
   */
  socket(read: SocketRead): void {
    this.socketRead = SocketBodyRead.open(read, {
      failed: () => this.failed,
      heldFailure: () => this.deferredFailure,
      take: (bytes) => this.chunk(bytes),
      whenRoom: (ask) => this.whenRoom(ask),
      programmes: () => this.programmes,
      whole: () => {
        if (this.deferredFailure !== null) post({ op: 'error', message: this.deferredFailure });
        else this.end();
      },
      unusable: () => this.socketFailed(),
    });
  }

  /**
   * The socket could not be used and the page reads the body instead; a failure held back for
   * the page's copy is reported now, as the page has no other word coming to wait for.
   */
  private socketFailed(): void {
    post({ op: 'socket-failed' });
    if (this.deferredFailure !== null) post({ op: 'error', message: this.deferredFailure });
  }

  /** The connection is being removed: no record is written (one going on ends by itself). */
  dropCache(): void {
    this.cacheDropped = true;
    if (!this.writing) {
      this.parts.length = 0;
      post({ op: 'cache-dropped' });
    }
  }

  /** A helper failed (seen by the page): the load fails as a parse failure does. */
  abandon(message: string): void {
    this.fail(message);
  }

  end(): void {
    if (this.failed) return;
    if (!this.started && this.head.byteLength) {
      // A body of one byte: not gzip.
      this.started = true;
      this.cut(this.head);
    }
    if (this.inflatePort) {
      this.inflatePort.postMessage({ op: 'inflate-end' } satisfies CoordinatorToHelper);
      return; // the cut ends once the last inflated piece is in
    }
    if (!this.inflater) return this.cutEnd();
    this.inflater.end(); // the cut ends once the last inflated piece is in
  }

  /** The whole document has been cut: what is left goes out as the last batch. */
  private cutEnd(): void {
    if (this.failed) return;
    this.guard(() => {
      const t = performance.now();
      this.splitter.end();
      this.timings.cutMs += performance.now() - t;
    });
    this.ended = true;
    this.maybeFinish();
  }

  private onInflated(reply: InflaterToCoordinator): void {
    if (this.failed) return;
    if (reply.op === 'inflated') {
      const bytes = reply.bytes.byteLength;
      this.cut(new Uint8Array(reply.bytes));
      this.whenRoom(() => this.inflatePort?.postMessage({ op: 'inflate-ack', bytes } satisfies CoordinatorToHelper));
    } else if (reply.op === 'inflated-end') {
      this.timings.inflateMs = reply.inflateMs;
      this.cutEnd();
    } else this.fail(DECOMPRESSION_FAILED + reply.message);
  }

  private cut(bytes: Uint8Array): void {
    this.documentBytes += bytes.byteLength;
    if (this.documentBytes > this.maxBytes) return this.tooLarge();
    this.guard(() => {
      const t = performance.now();
      this.splitter.push(bytes);
      this.timings.cutMs += performance.now() - t;
    });
  }

  /** This worker's own inflater, for want of a helper to spare: its pieces are cut as they come. */
  private startInflater(): Inflater {
    const inflater: Inflater = new Inflater({
      piece: (bytes) => {
        this.cut(bytes);
        this.whenRoom(() => inflater.taken(bytes.byteLength));
      },
      end: (inflateMs) => {
        this.timings.inflateMs = inflateMs;
        this.cutEnd();
      },
      fail: (message) => this.fail(DECOMPRESSION_FAILED + message),
    });
    return inflater;
  }

  private hasRoom(): boolean {
    return this.inFlight < this.parsers * BATCHES_PER_HELPER;
  }

  /** Runs `ask` (a request for the body's next piece) now, or once a helper has room. */
  private whenRoom(ask: () => void): void {
    if (this.failed || this.hasRoom() || this.localReader) ask();
    else this.roomWaiters.push(ask);
  }

  private guard(step: () => void): void {
    try {
      step();
    } catch (err) {
      this.fail(failureText(err));
    }
  }

  /** The guide passed its limit: the load stops here, and nothing is parsed again anywhere. */
  private tooLarge(): void {
    if (this.failed) return;
    this.socketRead?.close();
    this.fail(guideTooLargeMessage(this.maxBytes), true);
  }

  private fail(message: string, final = false): void {
    if (this.failed) return;
    this.failed = true;
    this.inflater?.cancel();
    // Nothing is parsed any more: the body's source need not wait for room.
    for (const ask of this.roomWaiters.splice(0)) ask();
    // A guide past the parse's own limits (entities, nesting) is refused as it is: parsing it
    // again on the page would be without those limits.
    final ||= isLimitFailure(message);
    const read = this.socketRead;
    if (read?.keeping && !final) {
      // The page keeps a copy of this body: the failure is reported once the body is read
      // whole, so that the page can parse it instead.
      this.deferredFailure = message;
      return;
    }
    read?.close();
    post(final ? { op: 'error', message, final } : { op: 'error', message });
  }

  private dispatch(bytes: Uint8Array, prelude: string): void {
    const seq = this.sent++;
    const encode = this.writeCache && this.cacheFailure === null && !this.cacheDropped;
    if (this.localReader) {
      // Parsed here, in order; the part record is packed before the next batch is cut.
      parseBatch(this.localReader, seq, bytes, prelude, encode).then(
        (batch) => this.onParsed(batch),
        (err) => this.fail(failureText(err)),
      );
      return;
    }
    let target = 0;
    for (let i = 1; i < this.parsers; i++) {
      if (this.outstanding[i] < this.outstanding[target]) target = i;
    }
    this.outstanding[target]++;
    this.inFlight++;
    const message: CoordinatorToHelper = { seq, bytes: bytes.buffer as ArrayBuffer, prelude, encode };
    this.helpers[target].postMessage(message, [message.bytes]);
  }

  private onResult(helper: number, reply: HelperToCoordinator): void {
    if ('op' in reply) return this.onInflated(reply);
    this.outstanding[helper]--;
    this.inFlight--;
    while (this.roomWaiters.length && this.hasRoom()) this.roomWaiters.shift()!();
    if (this.failed) return;
    if ('error' in reply) {
      this.fail(reply.error);
      return;
    }
    const u = this.usage[helper];
    u.references = Math.max(u.references, reply.references);
    u.expandedChars = Math.max(u.expandedChars, reply.expandedChars);
    this.onParsed(reply);
  }

  private onParsed(batch: ParsedBatch): void {
    if (this.failed) return;
    this.timings.parseMs += batch.parseMs;
    this.timings.encodeMs += batch.encodeMs;
    if (this.localReader) {
      const d = this.localReader.decoder;
      this.guard(() => this.checkUsage(d.references, d.expandedChars));
    } else {
      let references = 0;
      let expanded = 0;
      for (const u of this.usage) {
        references += u.references;
        expanded += u.expandedChars;
      }
      this.guard(() => this.checkUsage(references, expanded));
    }
    if (this.failed) return;
    this.accept(batch);
    this.maybeFinish();
  }

  private checkUsage(references: number, expandedChars: number): void {
    if (references > MAX_ENTITY_REFERENCES)
      throw new Error(`Entity expansion limit exceeded (${MAX_ENTITY_REFERENCES})`);
    if (expandedChars > MAX_ENTITY_EXPANSION_CHARS) {
      throw new Error(`Entity expansion length exceeded (${MAX_ENTITY_EXPANSION_CHARS})`);
    }
  }

  /** Takes a parsed batch; batches go on to the page, and into the record, in document order. */
  private accept(batch: ParsedBatch): void {
    this.results.set(batch.seq, batch);
    while (this.results.has(this.nextSeq)) {
      const next = this.results.get(this.nextSeq)!;
      this.results.delete(this.nextSeq);
      this.nextSeq++;
      if (!next.packed.count) continue;
      this.programmes += next.packed.count;
      for (const key of packedChannels(next.packed)) this.channels.add(key);
      if (next.partError !== undefined) this.cacheFailure ??= next.partError;
      else if (next.part && this.cacheFailure === null && !this.cacheDropped) {
        this.partBytes += next.part.bytes.byteLength;
        this.parts.push(next.part);
        if (this.partBytes > this.cacheMaxBytes) {
          // Kept to the end, the parts of a guide this large would grow the worker by its record.
          this.cacheFailure = 'guide larger than the cache limit of ' + limitText(this.cacheMaxBytes);
          this.parts.length = 0;
        }
      }
      postPacked(next.packed);
    }
    const now = Date.now();
    if (now - this.lastProgress >= PROGRESS_INTERVAL_MS) {
      this.lastProgress = now;
      post({ op: 'progress', programmes: this.programmes });
    }
  }

  private maybeFinish(): void {
    if (!this.ended || this.failed || this.nextSeq < this.sent) return;
    this.ended = false; // finish once
    const channels = this.channels.size;
    post({ op: 'parsed', channels, programmes: this.programmes });
    // A guide without programmes never replaces a cached one. The page has had every batch
    // already and uses the guide while the database writes the record; it hears that the
    // write goes on, so that a slow disk is not taken for a stuck worker.
    const beat = setInterval(() => post({ op: 'progress', programmes: this.programmes }), PROGRESS_INTERVAL_MS);
    this.writing = true;
    void this.database.then(async (db) => {
      const t = performance.now();
      try {
        if (db && channels > 0 && this.cacheFailure === null && !this.cacheDropped) {
          await putEPGCacheParts(db, this.parts, this.connectionId);
        } else db?.close();
        if (this.cacheFailure !== null) console.warn('[EPG] Guide cache write failed:', this.cacheFailure);
      } finally {
        clearInterval(beat);
        this.writing = false;
        this.timings.cacheWriteMs = performance.now() - t;
        this.parts.length = 0;
        post({ op: 'done', channels, timings: this.timings });
      }
    });
  }
}
