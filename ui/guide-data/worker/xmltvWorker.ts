/// <reference lib="webworker" />
// The XMLTV worker. A string message is one whole document: it is parsed and the list of pairs
// posted once (a reader error is left uncaught, so the page sees the worker's error event).
// Object messages run the streamed guide load and the worker-side cache read (see protocol.ts).
import {
  decodeCachePart,
  encodeCachePart,
  openEPGCache,
  putEPGCacheParts,
  readCachedBatches,
  readCachedPieces,
  type EPGCachePart,
} from '../cache';
import { failureText } from '../../platform/failure';
import { PackedBuilder, packedChannels, packedTransfer, type PackedPrograms } from '../columns';
import { ProgrammeByteSplitter, batchDocument } from '../byteSplitter';
import { MAX_ENTITY_EXPANSION_CHARS, MAX_ENTITY_REFERENCES, ProgrammeBatchReader, parseXMLTV } from '../xmltv';
import {
  BATCH_BYTES,
  PROGRESS_INTERVAL_MS,
  type CoordinatorToHelper,
  type HelperToCoordinator,
  type PageToWorker,
  type ReaderToHelper,
  type WorkerTimings,
  type WorkerToPage,
} from './protocol';

const scope = self as unknown as DedicatedWorkerGlobalScope;

function post(message: WorkerToPage, transfer: Transferable[] = []): void {
  scope.postMessage(message, transfer);
}

function postPacked(packed: PackedPrograms): void {
  post({ op: 'programs', packed }, packedTransfer(packed));
}

type ParsedBatch = Extract<HelperToCoordinator, { packed: PackedPrograms }>;

/** Parses one batch into packed programmes, and packs its part record when asked. */
async function parseBatch(
  reader: ProgrammeBatchReader,
  seq: number,
  bytes: Uint8Array,
  prelude: string,
  encode: boolean,
): Promise<ParsedBatch> {
  const t0 = performance.now();
  const builder = new PackedBuilder();
  reader.read(batchDocument(bytes, prelude), (p) => builder.add(p));
  const packed = builder.finish();
  const t1 = performance.now();
  // The part record only feeds the cache: failing to pack it costs the cache write, not the load.
  let part: ParsedBatch['part'];
  let partError: string | undefined;
  if (encode) {
    try {
      part = await encodeCachePart(packed);
    } catch (err) {
      partError = failureText(err);
    }
  }
  const { references, expandedChars } = reader.decoder;
  return {
    seq,
    packed,
    part,
    partError,
    references,
    expandedChars,
    parseMs: t1 - t0,
    encodeMs: performance.now() - t1,
  };
}

/** Parses batches handed over a port by the cutting worker. */
function runHelper(port: MessagePort): void {
  const reader = new ProgrammeBatchReader();
  port.onmessage = (event: MessageEvent<CoordinatorToHelper>) => {
    const { seq, bytes, prelude, encode } = event.data;
    let parsed: Promise<ParsedBatch>;
    try {
      parsed = parseBatch(reader, seq, new Uint8Array(bytes), prelude, encode);
    } catch (err) {
      port.postMessage({ seq, error: failureText(err) } satisfies HelperToCoordinator);
      return;
    }
    parsed.then(
      (reply) => port.postMessage(reply, [...packedTransfer(reply.packed), ...(reply.part ? [reply.part.bytes] : [])]),
      (err) => port.postMessage({ seq, error: failureText(err) } satisfies HelperToCoordinator),
    );
  };
}

const isGzip = (bytes: Uint8Array) => bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;

/** Cuts the streamed document into batches, spreads them over the helpers, collects in order. */
class StreamCoordinator {
  private readonly splitter: ProgrammeByteSplitter;
  private readonly localReader: ProgrammeBatchReader | null;
  private readonly outstanding: number[];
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
  private ended = false;
  private failed = false;
  private lastProgress = 0;
  /** Why the record cannot be written whole, once a part failed to pack. */
  private cacheFailure: string | null = null;
  /** A gzip body goes through this inflater; its output is cut as it comes. */
  private inflater: { writer: WritableStreamDefaultWriter<Uint8Array>; drained: Promise<void> } | null = null;
  /** Opened as the load starts, so the cache write can begin as soon as the parse ends. */
  private readonly database: Promise<IDBDatabase | null>;

  constructor(
    private readonly connectionId: string | null,
    private readonly writeCache: boolean,
    private readonly helpers: MessagePort[],
  ) {
    this.database = writeCache ? openEPGCache().catch(() => null) : Promise.resolve(null);
    this.outstanding = helpers.map(() => 0);
    this.usage = helpers.map(() => ({ references: 0, expandedChars: 0 }));
    this.localReader = helpers.length ? null : new ProgrammeBatchReader();
    this.splitter = new ProgrammeByteSplitter((bytes, prelude) => this.dispatch(bytes, prelude), BATCH_BYTES);
    helpers.forEach((port, index) => {
      port.onmessage = (event: MessageEvent<HelperToCoordinator>) => this.onResult(index, event.data);
    });
  }

  chunk(bytes: Uint8Array): void {
    if (this.failed) return;
    if (!this.started) {
      this.started = true;
      if (isGzip(bytes)) this.inflater = this.startInflater();
    }
    if (this.inflater) {
      this.inflater.writer.write(bytes).catch(() => {});
      return;
    }
    this.cut(bytes);
  }

  end(): void {
    if (this.failed) return;
    const finish = () => {
      if (this.failed) return;
      this.guard(() => {
        const t = performance.now();
        this.splitter.end();
        this.timings.cutMs += performance.now() - t;
      });
      this.ended = true;
      this.maybeFinish();
    };
    if (!this.inflater) return finish();
    const { writer, drained } = this.inflater;
    writer.close().catch(() => {});
    void drained.then(finish);
  }

  private cut(bytes: Uint8Array): void {
    this.guard(() => {
      const t = performance.now();
      this.splitter.push(bytes);
      this.timings.cutMs += performance.now() - t;
    });
  }

  private startInflater() {
    const inflate = new DecompressionStream('gzip') as unknown as TransformStream<Uint8Array, Uint8Array>;
    const writer = inflate.writable.getWriter();
    const reader = inflate.readable.getReader();
    const drained = (async () => {
      for (;;) {
        const t = performance.now();
        const next = await reader.read();
        this.timings.inflateMs += performance.now() - t;
        if (next.done) return;
        if (this.failed) {
          reader.cancel().catch(() => {});
          return;
        }
        this.cut(next.value);
      }
    })().catch((err) => this.fail('Guide decompression failed: ' + failureText(err)));
    return { writer, drained };
  }

  private guard(step: () => void): void {
    try {
      step();
    } catch (err) {
      this.fail(failureText(err));
    }
  }

  private fail(message: string): void {
    if (this.failed) return;
    this.failed = true;
    post({ op: 'error', message });
  }

  private dispatch(bytes: Uint8Array, prelude: string): void {
    const seq = this.sent++;
    const encode = this.writeCache;
    if (this.localReader) {
      // Parsed here, in order; the part record is packed before the next batch is cut.
      parseBatch(this.localReader, seq, bytes, prelude, encode).then(
        (batch) => this.onParsed(batch),
        (err) => this.fail(failureText(err)),
      );
      return;
    }
    let target = 0;
    for (let i = 1; i < this.outstanding.length; i++) {
      if (this.outstanding[i] < this.outstanding[target]) target = i;
    }
    this.outstanding[target]++;
    const message: CoordinatorToHelper = { seq, bytes: bytes.buffer as ArrayBuffer, prelude, encode };
    this.helpers[target].postMessage(message, [message.bytes]);
  }

  private onResult(helper: number, reply: HelperToCoordinator): void {
    this.outstanding[helper]--;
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
      else if (next.part) this.parts.push(next.part);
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
    // already and builds its programmes while the database writes the record.
    void this.database.then(async (db) => {
      const t = performance.now();
      if (db && channels > 0 && this.cacheFailure === null) await putEPGCacheParts(db, this.parts, this.connectionId);
      else db?.close();
      if (this.cacheFailure !== null) console.warn('[EPG] Guide cache write failed:', this.cacheFailure);
      this.timings.cacheWriteMs = performance.now() - t;
      this.parts.length = 0;
      post({ op: 'done', channels, timings: this.timings });
    });
  }
}

let coordinator: StreamCoordinator | null = null;

/** The cache read: parts go to the helpers to decode (or are decoded here without helpers). */
async function readCache(connectionId: string | null, helpers: MessagePort[]): Promise<void> {
  const timings = { getMs: 0, decodeMs: 0 };
  let seq = 0;
  if (!helpers.length) {
    const hit = await readCachedBatches(
      connectionId,
      (packed) => post({ op: 'programs', seq: seq++, packed }, packedTransfer(packed)),
      timings,
    );
    post(hit ? { op: 'done', channels: 0, timings, batches: seq } : { op: 'miss' });
    return;
  }
  const pieces = await readCachedPieces(
    connectionId,
    (piece) => {
      const at = seq++;
      if ('batch' in piece) {
        post({ op: 'programs', seq: at, packed: piece.batch }, packedTransfer(piece.batch));
        return;
      }
      const bytes = (piece.part as Partial<EPGCachePart> | null)?.bytes;
      const message: ReaderToHelper = { seq: at, part: piece.part };
      helpers[at % helpers.length].postMessage(message, bytes instanceof ArrayBuffer ? [bytes] : []);
    },
    timings,
  );
  post(pieces === null ? { op: 'miss' } : { op: 'done', channels: 0, timings, batches: pieces });
}

/** A helper of the cache read: decodes parts and hands them straight to the page. */
function runReadHelper(port: MessagePort): void {
  port.onmessage = async (event: MessageEvent<ReaderToHelper>) => {
    const { seq, part } = event.data;
    const t = performance.now();
    let packed: PackedPrograms | null = null;
    try {
      packed = await decodeCachePart(part);
    } catch {
      packed = null;
    }
    if (!packed) post({ op: 'miss' });
    else post({ op: 'programs', seq, packed, decodeMs: performance.now() - t }, packedTransfer(packed));
  };
}

scope.onmessage = (event: MessageEvent<PageToWorker>) => {
  const data = event.data;
  if (typeof data === 'string') {
    scope.postMessage(parseXMLTV(data));
    return;
  }
  switch (data.op) {
    case 'stream':
      coordinator = new StreamCoordinator(data.connectionId, data.writeCache, data.helpers);
      break;
    case 'chunk':
      coordinator?.chunk(data.bytes);
      break;
    case 'end':
      coordinator?.end();
      break;
    case 'read-cache':
      void readCache(data.connectionId, data.helpers ?? []);
      break;
    case 'read-helper':
      runReadHelper(data.port);
      break;
    case 'helper':
      runHelper(data.port);
      break;
  }
};
