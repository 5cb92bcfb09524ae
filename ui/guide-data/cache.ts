// IndexedDB guide cache: one record per connection, written whole in one transaction, read
// whole, fresh for six hours. Works on the page and inside workers (both have indexedDB).
//
// The record under the connection's key holds the time stamp and the number of its parts; the
// programmes are in part records under [key, index], each one packed batch (columns.ts) as
// compressed bytes. Byte buffers cross into and out of the database as plain copies, where
// keyed objects and their strings are cloned one by one. A record of the older form, with the
// whole map in `data` as a list of pairs, still reads.
import { joinBytes, ownedBytes } from '../platform/bytes';
import { inflateBytes } from '../platform/inflate';
import { GUIDE_CACHE_STORE } from '../platform/storage';
import { PackedReader, decodePacked, encodePacked, packPrograms, type PackedPrograms } from './columns';
import type { Program, ProgramMap } from './types';
import { sortByStart } from './xmltv';

export const EPG_CACHE_DB = GUIDE_CACHE_STORE.database;
export const EPG_CACHE_VERSION = 1;
export const EPG_CACHE_STORE = 'epg';
/** Greatest age at which a record is fresh. */
export const EPG_CACHE_TTL_MS = 21_600_000;
/** Programmes per part record (and per batch the cache hands on). */
export const PROGRAMS_PER_PART = 20_000;

export interface EPGCacheRecord {
  key: string;
  timestamp: number;
  /** Number of part records (the packed form). */
  parts?: number;
  /** The key the parts are under, [partKey, index]; the record's own key when absent. */
  partKey?: string;
  /** The whole map as a list of pairs (the older form). */
  data?: Array<[string, Program[]]>;
}

/** One packed batch of a record, under [record key, index]. */
export interface EPGCachePart {
  key: [string, number];
  bytes: ArrayBuffer;
  compressed: boolean;
}

export function epgCacheKey(connectionId?: string | null): string {
  return connectionId ? 'programs-' + connectionId : 'programs';
}

export function openEPGCache(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(EPG_CACHE_DB, EPG_CACHE_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(EPG_CACHE_STORE)) {
        db.createObjectStore(EPG_CACHE_STORE, { keyPath: 'key' });
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error('Guide cache is blocked'));
  });
}

/** A record's `data` as a map, or null when it is not a list of [key, list] pairs. */
export function recordToMap(data: unknown): ProgramMap | null {
  if (!Array.isArray(data)) return null;
  const map: ProgramMap = new Map();
  for (const pair of data) {
    if (!Array.isArray(pair) || pair.length !== 2 || typeof pair[0] !== 'string' || !Array.isArray(pair[1])) {
      return null;
    }
    map.set(pair[0], pair[1] as Program[]);
  }
  return map;
}

/**
 * Whether a record written at `timestamp` is still fresh at `now` (a future stamp counts as
 * fresh). A stamp that is not a finite number (NaN, Infinity) is no time at all: stale, or the
 * record would read as fresh for ever.
 */
export function isFresh(timestamp: unknown, now = Date.now()): boolean {
  return typeof timestamp === 'number' && Number.isFinite(timestamp) && now - timestamp <= EPG_CACHE_TTL_MS;
}

// ---------------------------------------------------------------- part bytes

const canCompress = typeof CompressionStream === 'function';

/** The bytes through the platform's raw deflate. */
async function deflateBytes(bytes: Uint8Array): Promise<Uint8Array> {
  const source = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(bytes);
      controller.close();
    },
  });
  const stream = new CompressionStream('deflate-raw') as unknown as TransformStream<Uint8Array, Uint8Array>;
  const reader = source.pipeThrough(stream).getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (let next = await reader.read(); !next.done; next = await reader.read()) {
    chunks.push(next.value);
    total += next.value.byteLength;
  }
  return joinBytes(chunks, total);
}

const isArrayBuffer = (value: unknown): value is ArrayBuffer =>
  value instanceof ArrayBuffer || Object.prototype.toString.call(value) === '[object ArrayBuffer]';

/** A packed batch as the bytes of a part record (compressed where the platform can). */
export async function encodeCachePart(packed: PackedPrograms): Promise<Omit<EPGCachePart, 'key'>> {
  const raw = encodePacked(packed);
  if (!canCompress) return { bytes: raw.buffer as ArrayBuffer, compressed: false };
  const bytes = await deflateBytes(raw);
  return { bytes: ownedBytes(bytes).buffer as ArrayBuffer, compressed: true };
}

/** The buffer of a part record read back (none when it is not one), to transfer with it. */
export function partTransfer(part: unknown): ArrayBuffer[] {
  const bytes = (part as Partial<EPGCachePart> | null)?.bytes;
  return isArrayBuffer(bytes) ? [bytes] : [];
}

/** The batch of a part record, or null when it is not one. Never fails. */
export async function decodeCachePart(part: unknown): Promise<PackedPrograms | null> {
  if (!part || typeof part !== 'object') return null;
  const { bytes, compressed } = part as Partial<EPGCachePart>;
  if (!isArrayBuffer(bytes)) return null;
  let raw: Uint8Array = new Uint8Array(bytes);
  if (compressed) {
    // Bytes that do not inflate are a record that cannot be read: a miss, like any other.
    try {
      raw = inflateBytes(raw, 'deflate-raw');
    } catch {
      return null;
    }
  }
  return decodePacked(raw);
}

/** The batches of a map in map order, PROGRAMS_PER_PART programmes each. */
export function* mapBatches(map: ProgramMap, per = PROGRAMS_PER_PART): Generator<PackedPrograms> {
  let piece: Program[] = [];
  for (const list of map.values()) {
    for (const p of list) {
      piece.push(p);
      if (piece.length >= per) {
        yield packPrograms(piece);
        piece = [];
      }
    }
  }
  if (piece.length) yield packPrograms(piece);
}

// ---------------------------------------------------------------- reading

export interface CacheReadTimings {
  /** From the first request until the last part record arrived. */
  getMs: number;
  /** Decompressing and decoding the parts. */
  decodeMs: number;
}

/** What a record hands on: a part record still to decode, or (older form) a batch. */
export type CachedPiece = { part: unknown } | { batch: PackedPrograms };

/**
 * Reads the connection's fresh record whole (one transaction) and hands its pieces on in order:
 * each channel's programmes in the order they were written. Resolves with the number of pieces
 * handed on, or null for a miss (no record, stale, unreadable, no database); after null, pieces
 * already handed on must be dropped. Never fails.
 */
export async function readCachedPieces(
  connectionId: string | null | undefined,
  onPiece: (piece: CachedPiece) => void,
  timings: CacheReadTimings = { getMs: 0, decodeMs: 0 },
): Promise<number | null> {
  const started = performance.now();
  let db: IDBDatabase;
  try {
    db = await openEPGCache();
  } catch {
    return null;
  }
  return new Promise<number | null>((resolve) => {
    let settled = false;
    const finish = (pieces: number | null) => {
      if (settled) return;
      settled = true;
      db.close();
      resolve(pieces);
    };
    try {
      const key = epgCacheKey(connectionId);
      const tx = db.transaction(EPG_CACHE_STORE, 'readonly');
      const store = tx.objectStore(EPG_CACHE_STORE);
      tx.onabort = () => finish(null);
      const head = store.get(key);
      head.onerror = () => finish(null);
      head.onsuccess = () => {
        const record = head.result as EPGCacheRecord | undefined;
        if (!record || typeof record !== 'object' || !isFresh(record.timestamp)) return finish(null);
        if (Array.isArray(record.data)) {
          const map = recordToMap(record.data);
          timings.getMs = performance.now() - started;
          if (!map) return finish(null);
          let pieces = 0;
          for (const batch of mapBatches(map)) {
            onPiece({ batch });
            pieces++;
          }
          return finish(pieces);
        }
        const parts = record.parts;
        if (typeof parts !== 'number' || !(parts >= 0) || !Number.isInteger(parts)) return finish(null);
        if (parts === 0) return finish(0);
        const partKey = typeof record.partKey === 'string' ? record.partKey : key;
        let arrived = 0;
        for (let i = 0; i < parts; i++) {
          const request = store.get([partKey, i]);
          request.onerror = () => finish(null);
          request.onsuccess = () => {
            if (request.result === undefined) return finish(null);
            onPiece({ part: request.result });
            if (++arrived === parts) {
              timings.getMs = performance.now() - started;
              finish(parts);
            }
          };
        }
      };
    } catch {
      finish(null);
    }
  });
}

/** readCachedPieces with every part decoded here, in order; true for a hit. Never fails. */
export async function readCachedBatches(
  connectionId: string | null | undefined,
  onBatch: (batch: PackedPrograms) => void,
  timings: CacheReadTimings = { getMs: 0, decodeMs: 0 },
): Promise<boolean> {
  let chain: Promise<boolean> = Promise.resolve(true);
  const pieces = await readCachedPieces(
    connectionId,
    (piece) => {
      chain = chain.then(async (ok) => {
        if (!ok) return false;
        if ('batch' in piece) {
          onBatch(piece.batch);
          return true;
        }
        const t = performance.now();
        const packed = await decodeCachePart(piece.part);
        timings.decodeMs += performance.now() - t;
        if (packed) onBatch(packed);
        return packed !== null;
      });
    },
    timings,
  );
  return pieces !== null && (await chain);
}

/** Sorts every list by start time (stable: equal starts keep their order). */
export function sortLists(map: ProgramMap): void {
  for (const list of map.values()) sortByStart(list);
}

/** The connection's cached map when fresh, else null. Never fails. */
export async function readEPGCache(connectionId?: string | null): Promise<ProgramMap | null> {
  const map: ProgramMap = new Map();
  const hit = await readCachedBatches(connectionId, (batch) => new PackedReader(batch).addTo(map));
  if (!hit) return null;
  sortLists(map);
  return map;
}

// ---------------------------------------------------------------- writing

/** Writes the map whole under the connection's key. Never fails. */
export async function writeEPGCache(programs: ProgramMap, connectionId?: string | null): Promise<void> {
  let parts: Array<Omit<EPGCachePart, 'key'>>;
  let db: IDBDatabase;
  try {
    parts = await Promise.all([...mapBatches(programs)].map(encodeCachePart));
    db = await openEPGCache();
  } catch (err) {
    console.warn('[EPG] Guide cache write failed:', cacheFailureText(err));
    return;
  }
  await putEPGCacheParts(db, parts, connectionId);
}

/**
 * Bytes of part records put in one transaction. Every transaction on the store waits for the
 * read-write one before it, whatever key it is for: a whole record (107 MB for the largest real
 * guide) written at once kept a read of another connection waiting for all of it. Written in
 * groups this size, a read waits for one group at most, a few milliseconds.
 */
const WRITE_GROUP_BYTES = 4 << 20;

/**
 * The parts of a record are written under a key of their own (the record's key, this mark and
 * a name of the write), so that a write in several transactions never touches the parts the
 * current record still reads; the record is switched to them in the last one.
 */
const PART_KEY_MARK = '\u0000';

/** Runs one transaction on the store; rejects with the first failed request's reason when it aborts. */
function inTransaction(
  db: IDBDatabase,
  fill: (store: IDBObjectStore, watch: (request: IDBRequest) => void) => void,
): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const tx = db.transaction(EPG_CACHE_STORE, 'readwrite');
    let cause: unknown;
    tx.oncomplete = () => resolve();
    tx.onabort = () => reject(tx.error ?? cause);
    const abort = (reason: unknown) => {
      cause ??= reason;
      try {
        tx.abort();
      } catch {
        // Already over: its own complete or abort event settles it.
      }
    };
    // A failed request ends the whole transaction; its error is handled here, so it does not
    // surface as unhandled.
    const watch = (request: IDBRequest) =>
      (request.onerror = (event) => {
        event.preventDefault();
        abort(request.error);
      });
    try {
      fill(tx.objectStore(EPG_CACHE_STORE), watch);
    } catch (err) {
      // A put that throws at once (a value that cannot be stored) must not let the requests
      // already made commit without it.
      abort(err);
    }
  });
}

/** The key of a write's parts begun at `time`: names of writes sort as their times do. */
function partKeyAt(key: string, time: number): string {
  return key + PART_KEY_MARK + time.toString(36).padStart(10, '0');
}

/** Every part record of the connection written under a key of its own (for its removal). */
function allPartRanges(key: string): IDBKeyRange {
  return IDBKeyRange.bound([key + PART_KEY_MARK], [key + String.fromCharCode(PART_KEY_MARK.charCodeAt(0) + 1)]);
}

/**
 * Parts left by writes begun this long ago are let go by the next write: no write goes on that
 * long (the page ends one at CACHE_WRITE_LIMIT_MS), so they are a write cut short (the worker
 * ended, the app closed) whose record never came.
 */
const STALE_PARTS_MS = 3_600_000;

/**
 * Puts the record and its parts (in order) on a database already open (closed when done),
 * replacing every earlier part of the key. The parts go first, in transactions of a few
 * megabytes under a key of their own; the record and the removal of the earlier parts go last,
 * in one transaction. All or nothing: until that one commits, readers see the earlier record
 * and its parts whole, and when any put fails the new parts are let go. Settles once it is
 * over. Never fails; a failed write is logged.
 */
export async function putEPGCacheParts(
  db: IDBDatabase,
  parts: ReadonlyArray<Omit<EPGCachePart, 'key'>>,
  connectionId?: string | null,
): Promise<void> {
  const key = epgCacheKey(connectionId);
  const began = Date.now();
  const partKey = partKeyAt(key, began) + '.' + Math.random().toString(36).slice(2, 10);
  try {
    for (let at = 0; at < parts.length;) {
      const from = at;
      let bytes = 0;
      while (at < parts.length && (at === from || bytes + parts[at].bytes.byteLength <= WRITE_GROUP_BYTES)) {
        bytes += parts[at++].bytes.byteLength;
      }
      await inTransaction(db, (store, watch) => {
        for (let i = from; i < at; i++) {
          const record: EPGCachePart = { key: [partKey, i], bytes: parts[i].bytes, compressed: parts[i].compressed };
          watch(store.put(record));
        }
      });
    }
    await inTransaction(db, (store, watch) => {
      // The parts of the record replaced go with it (another write's, still going on, stay).
      const current = store.get(key);
      watch(current);
      current.onsuccess = () => {
        const old = current.result as EPGCacheRecord | undefined;
        const oldKey = typeof old?.partKey === 'string' ? old.partKey : key;
        watch(store.delete(IDBKeyRange.bound([oldKey, 0], [oldKey, Infinity])));
        watch(store.delete(IDBKeyRange.bound([key + PART_KEY_MARK], [partKeyAt(key, began - STALE_PARTS_MS)])));
        const head: EPGCacheRecord = { key, timestamp: Date.now(), parts: parts.length, partKey };
        watch(store.put(head));
      };
    });
  } catch (err) {
    console.warn('[EPG] Guide cache write failed:', cacheFailureText(err));
    // The new parts are of no use without their record.
    await inTransaction(db, (store) => store.delete(IDBKeyRange.bound([partKey, 0], [partKey, Infinity]))).catch(
      () => {},
    );
  } finally {
    db.close();
  }
}

function cacheFailureText(reason: unknown): string {
  if (reason instanceof Error || (typeof DOMException !== 'undefined' && reason instanceof DOMException)) {
    return reason.message || reason.name;
  }
  return reason === null || reason === undefined ? 'aborted' : String(reason);
}

/**
 * Deletes a connection's record and its parts, for a removed connection. Settles once the
 * deletion has committed; fails with the database's reason. An empty id names no connection
 * (its key would be the shared one) and deletes nothing.
 */
export async function deleteEPGCache(connectionId: string): Promise<void> {
  if (!connectionId) return;
  const key = epgCacheKey(connectionId);
  const db = await openEPGCache();
  try {
    await new Promise<void>((resolve, reject) => {
      const tx = db.transaction(EPG_CACHE_STORE, 'readwrite');
      const store = tx.objectStore(EPG_CACHE_STORE);
      store.delete(key);
      store.delete(IDBKeyRange.bound([key, 0], [key, Infinity]));
      store.delete(allPartRanges(key));
      tx.oncomplete = () => resolve();
      tx.onabort = () => reject(tx.error ?? new Error('Guide cache deletion aborted'));
    });
  } finally {
    db.close();
  }
}
