// The user's saved live-TV sources and the id of the active one, in local storage.
// No in-memory copy: every read parses the stored value anew.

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

export const CONNECTIONS_KEY = 'velmora-connections';
export const ACTIVE_CONNECTION_KEY = 'velmora-active-connection';
export const LEGACY_CONNECTION_KEY = 'velmora-connection';

/** Base keys of the data that belongs to one connection, with their owners elsewhere. */
export const PER_CONNECTION_KEYS = [
  'velmora-favorites',
  'velmora-filters',
  'velmora-recently-watched',
  'velmora-reminders',
  'velmora-follows',
  'velmora-notification-history',
] as const;

/** The five per-connection keys that the one-time migration moves, in this order. */
const MIGRATED_KEYS = PER_CONNECTION_KEYS.slice(0, 5);

export const DEFAULT_CONNECTION_NAMES: Readonly<Record<ConnectionType, string>> = {
  xtream: 'Xtream Provider',
  m3u: 'M3U Playlist',
  free: 'Free Channels',
};

/** The key a per-connection module uses: base key, "-" and its current id; the bare key while none. */
export function perConnectionKey(baseKey: string, connectionId: string | null): string {
  return connectionId === null ? baseKey : `${baseKey}-${connectionId}`;
}

function readItem(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function loadConnections(): Connection[] {
  const raw = readItem(CONNECTIONS_KEY);
  if (!raw) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    // A list of something else reads as the list of its records; any other value as none.
    return Array.isArray(parsed) ? (parsed.filter(isRecord) as unknown as Connection[]) : [];
  } catch {
    return [];
  }
}

export function saveConnections(connections: Connection[]): void {
  localStorage.setItem(CONNECTIONS_KEY, JSON.stringify(connections));
}

export function getActiveConnectionId(): string | null {
  return readItem(ACTIVE_CONNECTION_KEY);
}

export function setActiveConnectionId(id: string): void {
  localStorage.setItem(ACTIVE_CONNECTION_KEY, id);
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

export function purgeConnectionData(id: string): void {
  for (const base of PER_CONNECTION_KEYS) localStorage.removeItem(perConnectionKey(base, id));
}

export function removeConnection(id: string): void {
  const rest = loadConnections().filter((c) => c.id !== id);
  saveConnections(rest);
  if (getActiveConnectionId() === id) {
    if (rest.length > 0) setActiveConnectionId(rest[0].id);
    else localStorage.removeItem(ACTIVE_CONNECTION_KEY);
  }
  purgeConnectionData(id);
}

/** Moves the single-connection layout of earlier versions into the list layout, once. */
export function migrateLegacyConnection(): void {
  if (readItem(CONNECTIONS_KEY)) return;
  const legacy = readItem(LEGACY_CONNECTION_KEY);
  if (!legacy) return;
  try {
    const record: unknown = JSON.parse(legacy);
    if (!isRecord(record) || typeof record.id !== 'string') {
      throw new Error('the stored connection is not a connection record');
    }
    const connection = record as unknown as Connection;
    saveConnections([connection]);
    setActiveConnectionId(connection.id);
    for (const base of MIGRATED_KEYS) {
      const value = readItem(base);
      if (value) {
        localStorage.setItem(perConnectionKey(base, connection.id), value);
        localStorage.removeItem(base);
      }
    }
    localStorage.removeItem(LEGACY_CONNECTION_KEY);
    console.log(`[Migration] Migrated single connection "${String(connection.name)}" to multi-account format`);
  } catch (error) {
    console.warn('[Migration] Failed to migrate old connection:', error);
  }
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
