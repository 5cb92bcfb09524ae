// Everything the application keeps in the web view's storage, in one table: each local-storage
// key with the module that owns it and whether each connection has its own copy, and the
// IndexedDB guide cache. Reads never throw (unreadable text is no value); a refused write is
// logged here once and then reaches the caller. The connection scope that the per-connection
// keys follow is set by the app root alone.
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

/** The stored text, or null when there is none or storage cannot be read. */
export function readStored(key: string): string | null {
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

// Keys whose last write was refused and logged: a full store would otherwise log at every save.
const refused = new Set<string>();

// Refusals that writeStored has dealt with (logged, or logged before for the same key).
const handledRefusals = new WeakSet<object>();

/** Stores the text. A refused write is logged (once until a write of the key succeeds) and thrown. */
export function writeStored(key: string, text: string): void {
  try {
    localStorage.setItem(key, text);
    refused.delete(key);
  } catch (failure) {
    if (!refused.has(key)) {
      refused.add(key);
      console.warn(`[Storage] Saving ${key} failed:`, failureText(failure));
    }
    if (typeof failure === 'object' && failure !== null) handledRefusals.add(failure);
    throw failure;
  }
}

/**
 * Runs a write whose purpose does not hang on its being kept: a favourite, a filter, the
 * recently-watched list, a theme, a reminder's pruning. The change takes effect for this run
 * whatever storage says, and a refused write goes no further than its log line, so that a full
 * or refusing store never throws out of a click handler or a screen. False when it failed.
 */
export function writeQuietly(write: () => void): boolean {
  try {
    write();
    return true;
  } catch (failure) {
    if (typeof failure !== 'object' || failure === null || !handledRefusals.has(failure)) {
      console.warn('[Storage] Saving failed:', failureText(failure));
    }
    return false;
  }
}

export function writeJson(key: string, value: unknown): void {
  writeStored(key, JSON.stringify(value));
}

export function removeStored(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch (failure) {
    console.warn(`[Storage] Removing ${key} failed:`, failureText(failure));
  }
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
  /** Keeps the stored entries `entry` skips (see writeList). A refused write is logged once and thrown. */
  write(list: readonly T[]): void;
}

export function scopedList<T>(baseKey: string, entry: (item: unknown) => T | undefined): ScopedList<T> {
  return {
    read: () => readList(scopedKey(baseKey), entry),
    write: (list) => writeList(scopedKey(baseKey), list, entry),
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
 * Writes a list read through `entry`, followed by the stored entries `entry` skips, as they are
 * and in their order: they are not this build's to use, nor to erase. A refused write is logged
 * once and thrown.
 */
export function writeList<T>(key: string, list: readonly T[], entry: (item: unknown) => T | undefined): void {
  const kept = unreadable(readJson(key), entry);
  writeJson(key, kept.length > 0 ? [...list, ...kept] : list);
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
