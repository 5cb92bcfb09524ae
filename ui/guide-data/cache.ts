// IndexedDB guide cache: one record per connection, written whole, fresh for six hours.
// Works on the page and inside workers (both have indexedDB).
import type { Program, ProgramMap } from './types';

export const EPG_CACHE_DB = 'velmora-epg-cache';
export const EPG_CACHE_VERSION = 1;
export const EPG_CACHE_STORE = 'epg';
/** Greatest age at which a record is fresh. */
export const EPG_CACHE_TTL_MS = 21_600_000;

export interface EPGCacheRecord {
  key: string;
  timestamp: number;
  data: Array<[string, Program[]]>;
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

/** Whether a record written at `timestamp` is still fresh at `now` (a future stamp counts as fresh). */
export function isFresh(timestamp: unknown, now = Date.now()): boolean {
  return typeof timestamp === 'number' && !(now - timestamp > EPG_CACHE_TTL_MS);
}

/** The raw record under the connection's key, or null. Never fails. */
export async function readEPGCacheRecord(connectionId?: string | null): Promise<EPGCacheRecord | null> {
  let db: IDBDatabase;
  try {
    db = await openEPGCache();
  } catch {
    return null;
  }
  return new Promise((resolve) => {
    try {
      const request = db.transaction(EPG_CACHE_STORE, 'readonly').objectStore(EPG_CACHE_STORE).get(epgCacheKey(connectionId));
      request.onsuccess = () => {
        db.close();
        const record = request.result as EPGCacheRecord | undefined;
        resolve(record && typeof record === 'object' ? record : null);
      };
      request.onerror = () => {
        db.close();
        resolve(null);
      };
    } catch {
      db.close();
      resolve(null);
    }
  });
}

/** The connection's cached map when fresh, else null. Never fails. */
export async function readEPGCache(connectionId?: string | null): Promise<ProgramMap | null> {
  const record = await readEPGCacheRecord(connectionId);
  if (!record || !isFresh(record.timestamp)) return null;
  return recordToMap(record.data);
}

/** Writes the map whole under the connection's key. Never fails. */
export async function writeEPGCache(programs: ProgramMap, connectionId?: string | null): Promise<void> {
  let db: IDBDatabase;
  try {
    db = await openEPGCache();
  } catch {
    return;
  }
  await putEPGCache(db, programs, connectionId);
}

/**
 * writeEPGCache on a database already open (closed when done). The record is copied before
 * this returns, so the caller may go on with other work while the write completes.
 */
export function putEPGCache(db: IDBDatabase, programs: ProgramMap, connectionId?: string | null): Promise<void> {
  return new Promise<void>((resolve) => {
    const done = () => {
      db.close();
      resolve();
    };
    try {
      const tx = db.transaction(EPG_CACHE_STORE, 'readwrite');
      tx.oncomplete = done;
      tx.onerror = done;
      tx.onabort = done;
      const record: EPGCacheRecord = { key: epgCacheKey(connectionId), timestamp: Date.now(), data: [...programs] };
      const request = tx.objectStore(EPG_CACHE_STORE).put(record);
      // A failed put aborts the transaction; keep the error from surfacing as unhandled.
      request.onerror = (event) => event.preventDefault();
    } catch {
      done();
    }
  });
}
