// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  type Connection,
  connectionDisplayName,
  getActiveConnection,
  getActiveConnectionId,
  loadConnections,
  migrateLegacyConnection,
  removeConnection,
  saveConnection,
  updateConnection,
} from './connections';
import { dropHeldWrites, perConnectionKey } from './storage';

const xtream: Connection = {
  id: 'id-x',
  createdAt: 1,
  type: 'xtream',
  name: 'Xtream Provider',
  server: 'http://tv.example:8080',
  username: 'u',
  password: 'p',
};
const m3u: Connection = { id: 'id-m', createdAt: 2, type: 'm3u', name: 'Home', playlistUrl: 'http://pl.example/a.m3u' };
const free: Connection = { id: 'id-f', createdAt: 3, type: 'free', name: 'Free Channels', countries: ['gb', 'de'] };

function storageSnapshot(): Record<string, string> {
  const out: Record<string, string> = {};
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i)!;
    out[key] = localStorage.getItem(key)!;
  }
  return out;
}

beforeEach(() => {
  localStorage.clear();
  dropHeldWrites();
  vi.restoreAllMocks();
});

describe('reading the list', () => {
  it.each([
    ['missing', null],
    ['empty', ''],
    ['not JSON', '[{'],
    ['an object', '{}'],
    ['null', 'null'],
    ['a number', '42'],
  ])('reads a %s value as no connections', (_name, raw) => {
    if (raw !== null) localStorage.setItem('velmora-connections', raw);
    expect(loadConnections()).toEqual([]);
    expect(getActiveConnection()).toBeNull();
  });

  it('drops entries that are not records', () => {
    localStorage.setItem('velmora-connections', JSON.stringify([null, 3, 'x', [], m3u]));
    expect(loadConnections()).toEqual([m3u]);
  });

  it('finds the active record, or none when the id names no record', () => {
    localStorage.setItem('velmora-connections', JSON.stringify([xtream, m3u]));
    localStorage.setItem('velmora-active-connection', 'id-m');
    expect(getActiveConnection()).toEqual(m3u);
    localStorage.setItem('velmora-active-connection', 'gone');
    expect(getActiveConnection()).toBeNull();
  });
});

describe('saving and removing', () => {
  it('appends a new record, replaces a known one in place and activates it', () => {
    saveConnection(xtream);
    saveConnection(m3u);
    expect(localStorage.getItem('velmora-active-connection')).toBe('id-m');
    saveConnection({ ...xtream, name: 'Renamed' });
    expect(loadConnections().map((c) => [c.id, c.name])).toEqual([
      ['id-x', 'Renamed'],
      ['id-m', 'Home'],
    ]);
    expect(getActiveConnectionId()).toBe('id-x');
  });

  it('stores the active id as a plain word and leaves absent fields out', () => {
    saveConnection(m3u);
    expect(localStorage.getItem('velmora-active-connection')).toBe('id-m');
    expect(JSON.parse(localStorage.getItem('velmora-connections')!)[0]).not.toHaveProperty('epgUrl');
  });

  it.each([
    ['the active one of three', 'id-m', 'id-m', 'id-x'],
    ['one that is not active', 'id-f', 'id-m', 'id-m'],
    ['an unknown id', 'nope', 'id-m', 'id-m'],
  ])('removes %s', (_name, removed, activeBefore, activeAfter) => {
    localStorage.setItem('velmora-connections', JSON.stringify([xtream, m3u, free]));
    localStorage.setItem('velmora-active-connection', activeBefore);
    for (const base of ['velmora-favorites', 'velmora-notification-history']) {
      localStorage.setItem(`${base}-${removed}`, '[1]');
      localStorage.setItem(`${base}-id-x`, '[2]');
    }
    removeConnection(removed);
    expect(loadConnections().map((c) => c.id)).toEqual(['id-x', 'id-m', 'id-f'].filter((id) => id !== removed));
    expect(getActiveConnectionId()).toBe(activeAfter);
    expect(localStorage.getItem(`velmora-favorites-${removed}`)).toBeNull();
    expect(localStorage.getItem(`velmora-notification-history-${removed}`)).toBeNull();
    expect(localStorage.getItem('velmora-favorites-id-x')).toBe('[2]');
  });

  it('updates a stored record in place without changing the active id, and never adds one', () => {
    saveConnection(xtream);
    saveConnection(m3u);
    expect(updateConnection({ ...xtream, name: 'Renamed' })).toBe(true);
    expect(loadConnections().map((c) => [c.id, c.name])).toEqual([
      ['id-x', 'Renamed'],
      ['id-m', 'Home'],
    ]);
    expect(getActiveConnectionId()).toBe('id-m');
    const before = storageSnapshot();
    expect(updateConnection(free)).toBe(false);
    expect(storageSnapshot()).toEqual(before);
  });

  it("deletes the removed connection's cached guide, and a failed deletion is logged, not thrown", async () => {
    localStorage.setItem('velmora-connections', JSON.stringify([xtream, m3u]));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const deleted: string[] = [];
    removeConnection('id-m', { guideCache: async (id) => void deleted.push(id) });
    removeConnection('id-x', { guideCache: () => Promise.reject(new Error('blocked')) });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(deleted).toEqual(['id-m']);
    expect(loadConnections()).toEqual([]);
    expect(warn).toHaveBeenCalledWith("Deleting the removed connection's guide cache failed:", 'blocked');
  });

  it('deletes the active id with the last connection', () => {
    saveConnection(free);
    removeConnection('id-f');
    expect(localStorage.getItem('velmora-active-connection')).toBeNull();
    expect(localStorage.getItem('velmora-connections')).toBe('[]');
  });

  it.each([
    ['the list', /^velmora-connections$/],
    ['the new active id', /^velmora-active-connection$/],
    ['every write', /./],
  ])('removes the active one as one step when storage refuses %s', (_what, refused) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('velmora-connections', JSON.stringify([xtream, m3u, free]));
    localStorage.setItem('velmora-active-connection', 'id-m');
    const real = localStorage.setItem.bind(localStorage);
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation((key, value) => {
      if (refused.test(key)) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      real(key, value);
    });
    try {
      expect(() => removeConnection('id-m')).not.toThrow();
    } finally {
      setItem.mockRestore();
    }
    // This run sees the removal whole; what storage kept never names the removed record.
    expect(loadConnections().map((c) => c.id)).toEqual(['id-x', 'id-f']);
    expect(getActiveConnectionId()).toBe('id-x');
    expect(localStorage.getItem('velmora-active-connection')).not.toBe('id-m');
    dropHeldWrites();
    const nextStart = getActiveConnection();
    expect(nextStart === null || nextStart.id !== 'id-m').toBe(true);
  });

  it('forms per-connection keys', () => {
    expect(perConnectionKey('velmora-follows', null)).toBe('velmora-follows');
    expect(perConnectionKey('velmora-follows', 'abc')).toBe('velmora-follows-abc');
  });
});

describe('migrateLegacyConnection', () => {
  const legacy = { ...m3u, id: 'old-1', name: 'Old list' };

  it('moves the record and five per-connection keys', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    localStorage.setItem('velmora-connection', JSON.stringify(legacy));
    localStorage.setItem('velmora-favorites', '["m3u-1"]');
    localStorage.setItem('velmora-filters', '');
    localStorage.setItem('velmora-follows', '[{"id":"f"}]');
    localStorage.setItem('velmora-notification-history', '[{"n":1}]');
    migrateLegacyConnection();
    expect(storageSnapshot()).toEqual({
      'velmora-connections': JSON.stringify([legacy]),
      'velmora-active-connection': 'old-1',
      'velmora-favorites-old-1': '["m3u-1"]',
      'velmora-filters': '',
      'velmora-follows-old-1': '[{"id":"f"}]',
      'velmora-notification-history': '[{"n":1}]',
    });
    expect(log).toHaveBeenCalledWith('[Migration] Migrated single connection "Old list" to multi-account format');
  });

  it.each([
    ['an empty list', '[]'],
    ['a list', JSON.stringify([xtream])],
  ])('does nothing beside %s', (_name, list) => {
    localStorage.setItem('velmora-connections', list);
    localStorage.setItem('velmora-connection', JSON.stringify(legacy));
    const before = storageSnapshot();
    migrateLegacyConnection();
    expect(storageSnapshot()).toEqual(before);
  });

  it('stops at a refused write and keeps the legacy record for the next start', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('velmora-connection', JSON.stringify(legacy));
    localStorage.setItem('velmora-favorites', '["m3u-1"]');
    const real = localStorage.setItem.bind(localStorage);
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation((key, value) => {
      if (key === 'velmora-favorites-old-1')
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      real(key, value);
    });
    migrateLegacyConnection();
    setItem.mockRestore();
    expect(localStorage.getItem('velmora-connection')).toBe(JSON.stringify(legacy));
    expect(localStorage.getItem('velmora-favorites')).toBe('["m3u-1"]');
    expect(loadConnections()).toEqual([legacy]);
    expect(warn.mock.calls.map((c) => c[0])).toContain('[Migration] Failed to migrate old connection:');
  });

  it.each([
    ['not JSON', '{oops'],
    ['JSON null', 'null'],
    ['a record without an id', '{"name":"x"}'],
  ])('keeps a legacy value that is %s and warns', (_name, raw) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('velmora-connection', raw);
    localStorage.setItem('velmora-favorites', '["a"]');
    migrateLegacyConnection();
    expect(storageSnapshot()).toEqual({ 'velmora-connection': raw, 'velmora-favorites': '["a"]' });
    expect(warn.mock.calls[0][0]).toBe('[Migration] Failed to migrate old connection:');
  });
});

describe('connectionDisplayName', () => {
  it.each<[string, Connection, string]>([
    ['own name', m3u, 'Home'],
    ['xtream default name', xtream, 'tv.example'],
    ['xtream server that is no URL', { ...xtream, server: 'not a url' }, 'not a url'],
    ['m3u named like another type', { ...m3u, name: 'Xtream Provider' }, 'pl.example'],
    ['m3u with an empty name', { ...m3u, name: '' }, 'pl.example'],
    ['m3u playlist that is no URL', { ...m3u, name: 'M3U Playlist', playlistUrl: 'x y' }, 'M3U Playlist'],
    ['free', free, 'Free - GB, DE'],
    ['xtream with credentials in the URL', { ...xtream, server: 'http://a:b@tv.example:81/c' }, 'tv.example'],
  ])('%s', (_name, connection, expected) => {
    expect(connectionDisplayName(connection)).toBe(expected);
  });
});
