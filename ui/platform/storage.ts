// Everything the application keeps in the web view's storage, in one table: each local-storage
// key with the module that owns it and whether each connection has its own copy, and the
// IndexedDB guide cache. Reads never throw (unreadable text is no value); writes never throw
// either: a refused one is logged and held for the run (below). The connection scope that the
// per-connection keys follow is set by the app root alone.
import { failureText } from './failure';

export interface StoredKey {
  /** The local-storage key; per connection: the base that "-<connection id>" follows. */
  key: string;
  owner: string;
  perConnection: boolean;
  /** Moved by the one-time migration from the single-connection layout. */
  migrated?: boolean;
}

export const STORAGE_KEYS = {
  connections: { key: 'velmora-connections', owner: 'platform/connections', perConnection: false },
  activeConnection: { key: 'velmora-active-connection', owner: 'platform/connections', perConnection: false },
  legacyConnection: { key: 'velmora-connection', owner: 'platform/connections', perConnection: false },
  favorites: { key: 'velmora-favorites', owner: 'guide-state/persist', perConnection: true, migrated: true },
  filters: { key: 'velmora-filters', owner: 'guide-state/persist', perConnection: true, migrated: true },
  recentlyWatched: {
    key: 'velmora-recently-watched',
    owner: 'guide-state/persist',
    perConnection: true,
    migrated: true,
  },
  reminders: { key: 'velmora-reminders', owner: 'alerts/reminders', perConnection: true, migrated: true },
  follows: { key: 'velmora-follows', owner: 'alerts/reminders', perConnection: true, migrated: true },
  notificationHistory: { key: 'velmora-notification-history', owner: 'alerts/notifications', perConnection: true },
  playbackSettings: { key: 'velmora-playback-settings', owner: 'player/playbackSettings', perConnection: false },
  bandwidthEstimates: { key: 'velmora-hls-bandwidth-estimates', owner: 'player/bandwidth', perConnection: false },
  theme: { key: 'velmora-theme', owner: 'settings/theme', perConnection: false },
  density: { key: 'velmora-density', owner: 'settings/theme', perConnection: false },
} as const satisfies Record<string, StoredKey>;

/** The IndexedDB guide cache: one head record "programs-<connection id>" (and its parts) each. */
export const GUIDE_CACHE_STORE = {
  database: 'velmora-epg-cache',
  owner: 'guide-data/cache',
  perConnection: true,
} as const;

const ALL_KEYS: readonly StoredKey[] = Object.values(STORAGE_KEYS);

export const PER_CONNECTION_KEYS: readonly string[] = ALL_KEYS.filter((k) => k.perConnection).map((k) => k.key);

/** The keys that the one-time migration renames to the migrated connection's keys. */
export const MIGRATED_KEYS: readonly string[] = ALL_KEYS.filter((k) => k.migrated).map((k) => k.key);

// --- reading and writing ------------------------------------------------------------
// A write that storage refuses (a full quota, storage turned off) is held here for the rest of
// the run, or until a later write finds room for it: every later read of the key sees it, so
// what the user did holds until the window closes. It is logged once per key, and the user is
// told once that changes will not be kept (`onWritesHeld`). Writes never throw, and say which
// way they ended (`Saved`); only inside `mustKeep` does a refusal throw instead of being held,
// for steps that must not go on past a value that was not stored.

/** How a write ended: stored, or refused and held for this run only. */
export type Saved = 'kept' | 'held';

// Key → the text a refused write left for this run (null: a refused removal).
const held = new Map<string, string | null>();
const heldListeners = new Set<() => void>();
let strictDepth = 0;

/** The stored text, or null when there is none or storage cannot be read. */
export function readStored(key: string): string | null {
  if (held.has(key)) return held.get(key) ?? null;
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** The stored value parsed, or undefined when there is none or it is not JSON. */
export function readJson(key: string): unknown {
  const text = readStored(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/**
 * Calls `listener` when storage starts refusing: at the first write held while none was. The
 * alerts module turns it into the one notice the user sees. The returned function removes it.
 */
export function onWritesHeld(listener: () => void): () => void {
  heldListeners.add(listener);
  return () => heldListeners.delete(listener);
}

/**
 * Forgets every held write, as a page that starts afresh does: for tests that begin each case
 * on a cleared storage. The application never calls it.
 */
export function dropHeldWrites(): void {
  held.clear();
}

/**
 * Runs `steps` so that a refused write throws out of it and nothing is held: for a sequence that
 * deletes what it copied (the one-time migration) and must stop before it loses anything.
 */
export function mustKeep<T>(steps: () => T): T {
  strictDepth++;
  try {
    return steps();
  } finally {
    strictDepth--;
  }
}

function put(key: string, text: string | null): void {
  if (text === null) localStorage.removeItem(key);
  else localStorage.setItem(key, text);
}

// A write that storage takes again may have found room: what it refused before is tried once
// more, so that changes held for the run are kept after all when space is freed.
function retryHeld(): void {
  for (const [key, text] of [...held]) {
    try {
      put(key, text);
      held.delete(key);
    } catch {
      // Still refused: it stays held (and was logged when first refused).
    }
  }
}

function store(key: string, text: string | null): Saved {
  try {
    put(key, text);
    held.delete(key);
    if (held.size > 0) retryHeld();
    return 'kept';
  } catch (failure) {
    const verb = text === null ? 'Removing' : 'Saving';
    if (!held.has(key)) console.warn(`[Storage] ${verb} ${key} failed:`, failureText(failure));
    if (strictDepth > 0) throw failure;
    const first = held.size === 0;
    held.set(key, text);
    if (first) for (const listener of [...heldListeners]) listener();
    return 'held';
  }
}

/** Stores the text; a refusal is held for this run (see above). */
export function writeStored(key: string, text: string): Saved {
  return store(key, text);
}

export function writeJson(key: string, value: unknown): Saved {
  return store(key, JSON.stringify(value));
}

export function removeStored(key: string): Saved {
  return store(key, null);
}

/**
 * Writes a record over the one stored: fields this build does not know (a newer build's) stay
 * as they were, the given ones replace theirs.
 */
export function writeRecord(key: string, record: Record<string, unknown>): Saved {
  const stored = readJson(key);
  return writeJson(key, isRecord(stored) ? { ...stored, ...record } : record);
}

// --- the connection scope -----------------------------------------------------------

let scope: string | null = null;
const scopeListeners = new Set<() => void>();

/**
 * Points every per-connection key at a connection (null: the bare keys) and tells the modules
 * that keep a copy of what they read. The app root's call.
 */
export function setConnectionScope(connectionId: string | null): void {
  scope = connectionId;
  for (const listener of scopeListeners) listener();
}

/** Calls `listener` after each scope change; the returned function removes it. */
export function onConnectionScopeChange(listener: () => void): () => void {
  scopeListeners.add(listener);
  return () => scopeListeners.delete(listener);
}

export function connectionScope(): string | null {
  return scope;
}

/** The key a per-connection module uses: base key, "-" and the connection id; the bare key without one. */
export function perConnectionKey(baseKey: string, connectionId: string | null): string {
  return connectionId === null ? baseKey : `${baseKey}-${connectionId}`;
}

/** The base key's key in the current connection scope. */
export function scopedKey(baseKey: string): string {
  return perConnectionKey(baseKey, scope);
}

/** A per-connection list: read in the current scope through `entry`, written whole. */
export interface ScopedList<T> {
  read(): T[];
  /** Keeps what this build does not know (see writeList); a refusal is held for this run. */
  write(list: readonly T[]): Saved;
}

export function scopedList<T>(
  baseKey: string,
  entry: (item: unknown) => T | undefined,
  identity?: (item: T) => unknown,
): ScopedList<T> {
  return {
    read: () => readList(scopedKey(baseKey), entry),
    write: (list) => writeList(scopedKey(baseKey), list, entry, identity),
  };
}

// Keys whose unreadable entries have been logged: a list is read at every change of it.
const skippedLogged = new Set<string>();

/** The stored entries of a list that `entry` cannot use (it skips them). */
function unreadable<T>(stored: unknown, entry: (item: unknown) => T | undefined): unknown[] {
  return Array.isArray(stored) ? stored.filter((item) => entry(item) === undefined) : [];
}

/**
 * The entries of a stored list that `entry` accepts. Those it skips (a record of a type a newer
 * build added, an id of another type, a record cut short) stay in storage: writeList keeps them.
 * They are logged once per key.
 */
export function readList<T>(key: string, entry: (item: unknown) => T | undefined): T[] {
  const stored = readJson(key);
  const list = listOf(stored, entry);
  if (Array.isArray(stored) && list.length < stored.length && !skippedLogged.has(key)) {
    skippedLogged.add(key);
    const count = stored.length - list.length;
    console.warn(
      `[Storage] ${count} stored ${count === 1 ? 'entry' : 'entries'} of ${key} cannot be used here; kept as they are`,
    );
  }
  return list;
}

/**
 * Writes a list read through `entry` without erasing what this build does not know:
 * - the stored entries `entry` skips follow the list, as they are and in their order;
 * - with `identity`, an entry that was read from a stored one (the same identity) is written as
 *   that stored record with only the fields this build changed since it read them: fields it
 *   does not know, and known fields in a shape it cannot use (a newer build's list of server
 *   records where it reads texts), stay as they were.
 */
export function writeList<T>(
  key: string,
  list: readonly T[],
  entry: (item: unknown) => T | undefined,
  identity?: (item: T) => unknown,
): Saved {
  const stored = readJson(key);
  const kept = unreadable(stored, entry);
  const written = identity ? withStoredFields(list, stored, entry, identity) : list;
  return writeJson(key, kept.length > 0 ? [...written, ...kept] : written);
}

function withStoredFields<T>(
  list: readonly T[],
  stored: unknown,
  entry: (item: unknown) => T | undefined,
  identity: (item: T) => unknown,
): unknown[] {
  const byIdentity = new Map<unknown, Record<string, unknown>>();
  for (const raw of Array.isArray(stored) ? stored : []) {
    const read = isRecord(raw) ? entry(raw) : undefined;
    if (read !== undefined && !byIdentity.has(identity(read))) byIdentity.set(identity(read), raw);
  }
  return list.map((item) => {
    const raw = byIdentity.get(identity(item));
    return raw && isRecord(item) ? changedOver(raw, item, entry(raw)) : item;
  });
}

/** `raw` with the fields in which `item` differs from what was read of it (`asRead`). */
function changedOver(raw: Record<string, unknown>, item: Record<string, unknown>, asRead: unknown): unknown {
  if (!isRecord(asRead)) return item;
  const out: Record<string, unknown> = { ...raw };
  for (const field of new Set([...Object.keys(asRead), ...Object.keys(item)])) {
    const now = item[field];
    if (JSON.stringify(now) === JSON.stringify(asRead[field])) continue;
    if (now === undefined) delete out[field];
    else out[field] = now;
  }
  return out;
}

/** Removes every per-connection key of one connection. */
export function removeConnectionKeys(connectionId: string): void {
  for (const base of PER_CONNECTION_KEYS) removeStored(perConnectionKey(base, connectionId));
}

// --- checking what was read -----------------------------------------------------------
// Stored values may come from an older build, an edit by hand or a cut-short write: a reader
// takes a field only when it has the right type, and gives its default otherwise.

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The entries of a stored list that `entry` accepts (undefined skips one); none for a non-list. */
export function listOf<T>(value: unknown, entry: (item: unknown) => T | undefined): T[] {
  if (!Array.isArray(value)) return [];
  const out: T[] = [];
  for (const item of value) {
    const accepted = entry(item);
    if (accepted !== undefined) out.push(accepted);
  }
  return out;
}

export function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

export function finite(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

export function flag(value: unknown): boolean | undefined {
  return typeof value === 'boolean' ? value : undefined;
}

/** A list of texts; other entries are skipped. Undefined when the value is not a list. */
export function texts(value: unknown): string[] | undefined {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : undefined;
}
