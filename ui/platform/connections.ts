// The user's saved live-TV sources and the id of the active one, in local storage.
// No in-memory copy: every read parses the stored value anew.
import { failureText } from './failure';
import {
  finite,
  isRecord,
  MIGRATED_KEYS,
  perConnectionKey,
  readList,
  mustKeep,
  readStored,
  removeConnectionKeys,
  removeStored,
  type Saved,
  STORAGE_KEYS,
  text,
  texts,
  writeList,
  writeStored,
} from './storage';

export type ConnectionType = 'xtream' | 'm3u' | 'free';

/** One saved source. Absent fields are left out of the stored object. */
export interface Connection {
  id: string;
  createdAt: number;
  type: ConnectionType;
  name: string;
  // xtream
  server?: string;
  username?: string;
  password?: string;
  userAgent?: string;
  fallbackServers?: string[];
  // m3u
  playlistUrl?: string;
  epgUrl?: string;
  // free
  countries?: string[];
}

export const CONNECTIONS_KEY = STORAGE_KEYS.connections.key;
export const ACTIVE_CONNECTION_KEY = STORAGE_KEYS.activeConnection.key;
export const LEGACY_CONNECTION_KEY = STORAGE_KEYS.legacyConnection.key;

export const DEFAULT_CONNECTION_NAMES: Readonly<Record<ConnectionType, string>> = {
  xtream: 'Xtream Provider',
  m3u: 'M3U Playlist',
  free: 'Free Channels',
};

const TYPES = new Set<string>(Object.keys(DEFAULT_CONNECTION_NAMES));
const TEXT_FIELDS = ['server', 'username', 'password', 'userAgent', 'playlistUrl', 'epgUrl'] as const;
const LIST_FIELDS = ['fallbackServers', 'countries'] as const;

/**
 * One stored connection: skipped (undefined) without a text id or a known type; a name or
 * time of the wrong type takes its default, an optional field of the wrong type is left out.
 * Fields this build does not know stay as they are.
 */
export function readConnection(value: unknown): Connection | undefined {
  if (!isRecord(value) || text(value.id) === undefined || !TYPES.has(String(value.type))) return undefined;
  const out: Record<string, unknown> = { ...value };
  out.name = text(value.name) ?? '';
  out.createdAt = finite(value.createdAt) ?? 0;
  for (const field of TEXT_FIELDS) if (field in out && text(out[field]) === undefined) delete out[field];
  for (const field of LIST_FIELDS) {
    if (!(field in out)) continue;
    const list = texts(out[field]);
    if (list === undefined) delete out[field];
    else out[field] = list;
  }
  return out as unknown as Connection;
}

export function loadConnections(): Connection[] {
  return readList(CONNECTIONS_KEY, readConnection);
}

const connectionId = (c: Connection) => c.id;

/**
 * Stores the list; stored records this build cannot read stay after it, and what a newer build
 * stored in a record this one reads stays in it (writeList).
 */
export function saveConnections(connections: Connection[]): Saved {
  return writeList(CONNECTIONS_KEY, connections, readConnection, connectionId);
}

export function getActiveConnectionId(): string | null {
  return readStored(ACTIVE_CONNECTION_KEY);
}

export function setActiveConnectionId(id: string): Saved {
  return writeStored(ACTIVE_CONNECTION_KEY, id);
}

export function getActiveConnection(): Connection | null {
  const id = getActiveConnectionId();
  if (id === null) return null;
  return loadConnections().find((c) => c.id === id) ?? null;
}

/** Upsert by id, then make the record the active connection. */
export function saveConnection(connection: Connection): void {
  const list = loadConnections();
  const index = list.findIndex((c) => c.id === connection.id);
  if (index >= 0) list[index] = connection;
  else list.push(connection);
  saveConnections(list);
  setActiveConnectionId(connection.id);
}

/**
 * Replaces the stored record of the same id and leaves the active id alone: edits made
 * on the settings page (name, servers, user agent) must not change which connection
 * the next start opens. False, and nothing written, when no record has that id.
 */
export function updateConnection(connection: Connection): boolean {
  const list = loadConnections();
  const index = list.findIndex((c) => c.id === connection.id);
  if (index < 0) return false;
  list[index] = connection;
  saveConnections(list);
  return true;
}

/** What removing a connection also deletes outside local storage: its cached guide. */
export interface ConnectionDataRemovers {
  /** Deletes the connection's record of the guide cache (and its parts). */
  guideCache(connectionId: string): Promise<void>;
}

/**
 * Takes the record out of the list (the next one becomes active when it was), then deletes
 * every per-connection key of it and its cached guide. The cache deletion is not waited for.
 * The active id leaves the removed record first, by a removal (which frees space rather than
 * taking it), then names the next record, and only then does the list change: a storage that
 * refuses the new id leaves no stored active id, one that refuses the list leaves the next
 * record active, never the removed one. For this run the removal holds whole (held writes).
 */
export function removeConnection(id: string, removers?: ConnectionDataRemovers): void {
  const rest = loadConnections().filter((c) => c.id !== id);
  const wasActive = getActiveConnectionId() === id;
  if (wasActive) {
    removeStored(ACTIVE_CONNECTION_KEY);
    if (rest.length > 0) setActiveConnectionId(rest[0].id);
  }
  saveConnections(rest);
  removeConnectionKeys(id);
  if (removers) {
    void removers.guideCache(id).catch((failure: unknown) => {
      console.warn("Deleting the removed connection's guide cache failed:", failureText(failure));
    });
  }
}

/**
 * Moves the single-connection layout of earlier versions into the list layout, once. Its writes
 * must be stored before it removes what they copied: a refusal stops it (mustKeep), and the next
 * start tries again.
 */
export function migrateLegacyConnection(): void {
  if (readStored(CONNECTIONS_KEY)) return;
  const legacy = readStored(LEGACY_CONNECTION_KEY);
  if (!legacy) return;
  try {
    mustKeep(() => migrate(legacy));
  } catch (error) {
    console.warn('[Migration] Failed to migrate old connection:', error);
  }
}

function migrate(legacy: string): void {
  const connection = readConnection(JSON.parse(legacy));
  if (!connection) throw new Error('the stored connection is not a connection record');
  saveConnections([connection]);
  setActiveConnectionId(connection.id);
  for (const base of MIGRATED_KEYS) {
    const value = readStored(base);
    if (value) {
      writeStored(perConnectionKey(base, connection.id), value);
      removeStored(base);
    }
  }
  removeStored(LEGACY_CONNECTION_KEY);
  console.log(`[Migration] Migrated single connection "${String(connection.name)}" to multi-account format`);
}

function hostName(url: string | undefined): string | null {
  try {
    return new URL(url ?? '').hostname;
  } catch {
    return null;
  }
}

/** The name shown for a connection: its own name, else one made from its source. */
export function connectionDisplayName(connection: Connection): string {
  const name = connection.name;
  if (name && !Object.values(DEFAULT_CONNECTION_NAMES).includes(name)) return name;
  switch (connection.type) {
    case 'xtream':
      return hostName(connection.server) ?? connection.server ?? '';
    case 'm3u':
      return hostName(connection.playlistUrl) ?? DEFAULT_CONNECTION_NAMES.m3u;
    case 'free':
      return 'Free - ' + (connection.countries ?? []).map((c) => c.toUpperCase()).join(', ');
    default:
      return name ?? '';
  }
}
