/// <reference lib="webworker" />
// The XMLTV worker. A string message is one whole document: it is parsed and the list of pairs
// posted once (a reader error is left uncaught, so the page sees the worker's error event).
// Object messages run the streamed guide load and the worker-side cache read (see protocol.ts).
import { openEPGCache, putEPGCache, readEPGCacheRecord, isFresh, recordToMap } from '../cache';
import { fromColumns, toColumns, type ProgramColumns } from '../columns';
import type { Program, ProgramMap } from '../types';
import { ProgrammeByteSplitter, batchDocument } from '../byteSplitter';
import {
  MAX_ENTITY_EXPANSION_CHARS,
  MAX_ENTITY_REFERENCES,
  ProgrammeBatchReader,
  ProgrammeCollector,
  parseXMLTV,
} from '../xmltv';
import {
  PAIRS_PER_MESSAGE,
  PROGRESS_INTERVAL_MS,
  type CoordinatorToHelper,
  type HelperToCoordinator,
  type PageToWorker,
  type WorkerToPage,
} from './protocol';

const scope = self as unknown as DedicatedWorkerGlobalScope;

function post(message: WorkerToPage): void {
  scope.postMessage(message);
}

/** Posts the map in pieces of about PAIRS_PER_MESSAGE programmes, keeping its order. */
function postPrograms(map: ProgramMap): void {
  let piece: Program[] = [];
  const flush = () => {
    post({ op: 'programs', columns: toColumns(piece) });
    piece = [];
  };
  for (const list of map.values()) {
    for (const p of list) piece.push(p);
    if (piece.length >= PAIRS_PER_MESSAGE) flush();
  }
  if (piece.length) flush();
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}


/** Parses batches handed over a port by the cutting worker. */
function runHelper(port: MessagePort): void {
  const reader = new ProgrammeBatchReader();
  port.onmessage = (event: MessageEvent<CoordinatorToHelper>) => {
    const { seq, bytes, prelude } = event.data;
    const programs: Program[] = [];
    let reply: HelperToCoordinator;
    try {
      reader.read(batchDocument(new Uint8Array(bytes), prelude), (p) => programs.push(p));
      reply = { seq, columns: toColumns(programs), references: reader.decoder.references, expandedChars: reader.decoder.expandedChars };
    } catch (err) {
      reply = { seq, error: errorText(err) };
    }
    port.postMessage(reply);
  };
}

/** Cuts the streamed document into batches, spreads them over the helpers, collects in order. */
class StreamCoordinator {
  private readonly collector = new ProgrammeCollector();
  private readonly splitter: ProgrammeByteSplitter;
  private readonly localReader: ProgrammeBatchReader | null;
  private readonly outstanding: number[];
  private readonly usage: Array<{ references: number; expandedChars: number }>;
  private readonly results = new Map<number, { programs: Program[]; columns: ProgramColumns }>();
  private nextSeq = 0;
  private sent = 0;
  private ended = false;
  private failed = false;
  private lastProgress = 0;
  /** Opened as the load starts, so the cache write can begin as soon as the parse ends. */
  private readonly database: Promise<IDBDatabase | null>;

  constructor(
    private readonly connectionId: string | null,
    writeCache: boolean,
    private readonly helpers: MessagePort[],
  ) {
    this.database = writeCache ? openEPGCache().catch(() => null) : Promise.resolve(null);
    this.outstanding = helpers.map(() => 0);
    this.usage = helpers.map(() => ({ references: 0, expandedChars: 0 }));
    this.localReader = helpers.length ? null : new ProgrammeBatchReader();
    this.splitter = new ProgrammeByteSplitter((bytes, prelude) => this.dispatch(bytes, prelude));
    helpers.forEach((port, index) => {
      port.onmessage = (event: MessageEvent<HelperToCoordinator>) => this.onResult(index, event.data);
    });
  }

  chunk(bytes: ArrayBuffer): void {
    if (this.failed) return;
    this.guard(() => this.splitter.push(new Uint8Array(bytes)));
  }

  end(): void {
    if (this.failed) return;
    this.guard(() => this.splitter.end());
    this.ended = true;
    this.maybeFinish();
  }

  private guard(step: () => void): void {
    try {
      step();
    } catch (err) {
      this.fail(errorText(err));
    }
  }

  private fail(message: string): void {
    if (this.failed) return;
    this.failed = true;
    post({ op: 'error', message });
  }

  private dispatch(bytes: Uint8Array, prelude: string): void {
    const seq = this.sent++;
    if (this.localReader) {
      const programs: Program[] = [];
      this.localReader.read(batchDocument(bytes, prelude), (p) => programs.push(p));
      const d = this.localReader.decoder;
      this.accept(seq, programs, toColumns(programs));
      this.checkUsage(d.references, d.expandedChars);
      return;
    }
    let target = 0;
    for (let i = 1; i < this.outstanding.length; i++) {
      if (this.outstanding[i] < this.outstanding[target]) target = i;
    }
    this.outstanding[target]++;
    const message: CoordinatorToHelper = { seq, bytes: bytes.buffer as ArrayBuffer, prelude };
    this.helpers[target].postMessage(message, [message.bytes]);
  }

  private onResult(helper: number, reply: HelperToCoordinator): void {
    this.outstanding[helper]--;
    if (this.failed) return;
    if ('error' in reply) {
      this.fail(reply.error);
      return;
    }
    this.usage[helper] = { references: reply.references, expandedChars: reply.expandedChars };
    let references = 0;
    let expanded = 0;
    for (const u of this.usage) {
      references += u.references;
      expanded += u.expandedChars;
    }
    const programs: Program[] = [];
    fromColumns(reply.columns, (p) => programs.push(p));
    this.accept(reply.seq, programs, reply.columns);
    this.guard(() => this.checkUsage(references, expanded));
    this.maybeFinish();
  }

  private checkUsage(references: number, expandedChars: number): void {
    if (references > MAX_ENTITY_REFERENCES) throw new Error(`Entity expansion limit exceeded (${MAX_ENTITY_REFERENCES})`);
    if (expandedChars > MAX_ENTITY_EXPANSION_CHARS) {
      throw new Error(`Entity expansion length exceeded (${MAX_ENTITY_EXPANSION_CHARS})`);
    }
  }

  /** Takes a parsed batch; batches go to the collector and on to the page in document order. */
  private accept(seq: number, programs: Program[], columns: ProgramColumns): void {
    this.results.set(seq, { programs, columns });
    while (this.results.has(this.nextSeq)) {
      const batch = this.results.get(this.nextSeq)!;
      this.results.delete(this.nextSeq);
      this.nextSeq++;
      for (const p of batch.programs) this.collector.add(p);
      if (batch.programs.length) post({ op: 'programs', columns: batch.columns });
    }
    const now = Date.now();
    if (now - this.lastProgress >= PROGRESS_INTERVAL_MS) {
      this.lastProgress = now;
      post({ op: 'progress', programmes: this.collector.count });
    }
  }

  private maybeFinish(): void {
    if (!this.ended || this.failed || this.nextSeq < this.sent) return;
    const map = this.collector.finish();
    post({ op: 'parsed', channels: map.size, programmes: this.collector.count });
    // A guide without programmes never replaces a cached one. The page has had every batch
    // already and builds its programmes while the database writes the record.
    void this.database.then(async (db) => {
      if (db && map.size > 0) await putEPGCache(db, map, this.connectionId);
      else db?.close();
      post({ op: 'done', channels: map.size });
    });
  }
}

let coordinator: StreamCoordinator | null = null;

async function readCache(connectionId: string | null): Promise<void> {
  const record = await readEPGCacheRecord(connectionId);
  const map = record && isFresh(record.timestamp) ? recordToMap(record.data) : null;
  if (!map) {
    post({ op: 'miss' });
    return;
  }
  postPrograms(map);
  post({ op: 'done', channels: map.size });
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
      void readCache(data.connectionId);
      break;
    case 'helper':
      runHelper(data.port);
      break;
  }
};
