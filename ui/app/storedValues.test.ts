// @vitest-environment happy-dom
// Stored values of the right type but the wrong shape (an older build, an edit by hand, a
// write cut short): every key's reader skips the entry or gives the field's default, and
// never throws.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addNotificationHistory,
  clearNotificationHistory,
  getNotificationHistory,
  markNotificationsSeen,
} from '../alerts/notifications';
import {
  addReminder,
  checkReminders,
  DEFAULT_REMINDER_LEAD_MS,
  followShow,
  getFollows,
  getReminders,
  removeReminder,
} from '../alerts/reminders';
import {
  addRecentlyWatched,
  DEFAULT_FILTER_STATE,
  getRecentlyWatched,
  loadFavorites,
  loadFilterState,
  saveFavorites,
  saveFilterState,
} from '../guide-state/persist';
import {
  type Connection,
  loadConnections,
  removeConnection,
  saveConnection,
  updateConnection,
} from '../platform/connections';
import { dropHeldWrites, setConnectionScope } from '../platform/storage';
import { readBandwidthEstimates } from '../player/bandwidth';
import { loadPlaybackSettings, savePlaybackSettings } from '../player/playbackSettings';
import { DEFAULT_DENSITY, getDensity, getThemeId, initDensity, initTheme } from '../settings/theme';

const NOW = Date.now();
const LATER = NOW + 3_600_000;

const connection = { id: 'c', createdAt: 1, type: 'm3u', name: 'Home', playlistUrl: 'http://h/a.m3u' };
const reminder = {
  id: `m3u-1-${LATER}`,
  programTitle: 'News',
  channelName: 'One',
  channelId: 'm3u-1',
  startTime: LATER,
  endTime: LATER + 60_000,
  leadTime: 60_000,
  notified: false,
};
const follow = { id: 'f1', title: 'News', channelId: 'm3u-1', channelName: 'One', createdAt: 5 };
const notice = { title: 'T', body: 'B', channelId: 'm3u-1', channelName: 'One', id: 7, timestamp: NOW, seen: true };

interface Case {
  what: string;
  key: string;
  stored: unknown;
  read: () => unknown;
  expected: unknown;
}

const cases: Case[] = [
  // connections: skipped without a text id or a known type; wrong-typed fields take defaults
  {
    what: 'a connection without an id, one of an unknown type, a null and a nested list',
    key: 'velmora-connections',
    stored: [
      { ...connection, id: undefined },
      { ...connection, id: 'x', type: 'ftp' },
      null,
      [[connection]],
      connection,
    ],
    read: loadConnections,
    expected: [connection],
  },
  {
    what: 'a connection whose name, time and optional fields have the wrong type',
    key: 'velmora-connections',
    stored: [{ ...connection, name: 5, createdAt: 'x', epgUrl: {}, fallbackServers: ['a', 1], countries: 'gb' }],
    read: loadConnections,
    expected: [{ ...connection, name: '', createdAt: 0, fallbackServers: ['a'] }],
  },
  // favourites: a list of channel ids
  {
    what: 'favourites with null, number and nested-list entries',
    key: 'velmora-favorites',
    stored: [null, 1, ['m3u-2'], 'm3u-1'],
    read: () => [...loadFavorites()],
    expected: ['m3u-1'],
  },
  // filters: one record
  {
    what: 'filters with every field of the wrong type',
    key: 'velmora-filters',
    stored: { selectedRegion: 1, selectedCategory: ['x'], showFavoritesOnly: 'true', showHDOnly: null },
    read: loadFilterState,
    expected: DEFAULT_FILTER_STATE,
  },
  {
    what: 'filters stored as a list',
    key: 'velmora-filters',
    stored: [[true]],
    read: loadFilterState,
    expected: DEFAULT_FILTER_STATE,
  },
  // recently watched: entries need a channel id and a time
  {
    what: 'recently watched with missing, wrong-typed, null and nested entries',
    key: 'velmora-recently-watched',
    stored: [
      { channelId: 'a' },
      { channelId: 2, timestamp: 1 },
      null,
      [{ channelId: 'b', timestamp: 1 }],
      { channelId: 'c', timestamp: 3 },
    ],
    read: getRecentlyWatched,
    expected: [{ channelId: 'c', timestamp: 3 }],
  },
  // reminders: title, channel id and times needed; name, lead and mark default
  {
    what: 'reminders without a title or start, a null and a nested list',
    key: 'velmora-reminders',
    stored: [{ ...reminder, programTitle: undefined }, { ...reminder, startTime: 'soon' }, null, [reminder], reminder],
    read: getReminders,
    expected: [reminder],
  },
  {
    what: 'a reminder whose id, name, lead time and mark have the wrong type',
    key: 'velmora-reminders',
    stored: [{ ...reminder, id: 3, channelName: null, leadTime: '5', notified: 'no' }],
    read: getReminders,
    expected: [{ ...reminder, channelName: '', leadTime: DEFAULT_REMINDER_LEAD_MS }],
  },
  // follows: id, title and channel id needed
  {
    what: 'follows without a text title, without an id, a null and a nested list',
    key: 'velmora-follows',
    stored: [
      { ...follow, title: 42 },
      { ...follow, id: undefined },
      null,
      [follow],
      { ...follow, channelName: 1, createdAt: null },
    ],
    read: getFollows,
    expected: [{ ...follow, channelName: '', createdAt: 0 }],
  },
  // notification history: title, id and time needed
  {
    what: 'notifications without a title or time, a null, a nested list and wrong-typed extras',
    key: 'velmora-notification-history',
    stored: [
      { ...notice, title: null },
      { ...notice, timestamp: '1' },
      null,
      [notice],
      { ...notice, body: 1, channelId: 2, seen: 'x' },
    ],
    read: getNotificationHistory,
    expected: [{ title: 'T', body: '', channelName: 'One', id: 7, timestamp: NOW, seen: false }],
  },
  // playback settings: one record, each field defaults
  {
    what: 'playback settings with wrong-typed fields',
    key: 'velmora-playback-settings',
    stored: { streamingMode: 'turbo', preferStability: 'yes', showDiagnostics: 1 },
    read: loadPlaybackSettings,
    expected: { streamingMode: 'balanced', preferStability: true, showDiagnostics: false },
  },
  {
    what: 'playback settings stored as a nested list',
    key: 'velmora-playback-settings',
    stored: [['fast']],
    read: loadPlaybackSettings,
    expected: { streamingMode: 'balanced', preferStability: true, showDiagnostics: false },
  },
  // bandwidth estimates: per host, an estimate number needed
  {
    what: 'bandwidth estimates with a missing, wrong-typed, null and nested entry',
    key: 'velmora-hls-bandwidth-estimates',
    stored: {
      a: { updatedAt: NOW },
      b: { estimate: '1000000', updatedAt: NOW },
      c: null,
      d: [[1_000_000, NOW]],
      e: { estimate: 1_000_000, updatedAt: 'now' },
      f: { estimate: 2_000_000, updatedAt: NOW },
    },
    read: () => [...readBandwidthEstimates()],
    // an undated estimate counts as from long ago and is dropped
    expected: [['f', { estimate: 2_000_000, updatedAt: NOW }]],
  },
  // theme and density: plain words
  { what: 'an empty theme id', key: 'velmora-theme', stored: '', read: getThemeId, expected: 'dark' },
  {
    what: 'a density that is no mode',
    key: 'velmora-density',
    stored: '["compact"]',
    read: () => {
      initDensity();
      return getDensity();
    },
    expected: DEFAULT_DENSITY,
  },
];

beforeEach(() => {
  localStorage.clear();
  dropHeldWrites();
  setConnectionScope(null);
  vi.restoreAllMocks();
});

describe('stored values of the wrong shape', () => {
  it.each(cases)('$what', ({ key, stored, read, expected }) => {
    localStorage.setItem(key, typeof stored === 'string' ? stored : JSON.stringify(stored));
    expect(read()).toEqual(expected);
  });

  it('a theme id that names no theme applies nothing and reads back as written', () => {
    localStorage.setItem('velmora-theme', '{"id":"dark"}');
    expect(() => initTheme()).not.toThrow();
    expect(getThemeId()).toBe('{"id":"dark"}');
    expect(document.documentElement.style.length).toBe(0);
  });
});

// Entries a reader skips are not its to erase: a connection of a type a newer build added, an id
// of another type. Each writer stores the list it changed followed by them, as they were.
interface KeptCase {
  what: string;
  key: string;
  skipped: unknown[];
  usable: unknown[];
  writeBack: () => void;
}

const newerConnection = { id: 'n', createdAt: 3, type: 'stalker', name: 'Portal', portal: 'http://p/' };
const numericIdConnection = { ...connection, id: 42 };

const keptCases: KeptCase[] = [
  {
    what: 'connections of an unknown type or a numeric id, at a connect',
    key: 'velmora-connections',
    skipped: [newerConnection, numericIdConnection],
    usable: [connection],
    writeBack: () => saveConnection({ ...(connection as Connection), server: 'x' }),
  },
  {
    what: 'connections, at a rename',
    key: 'velmora-connections',
    skipped: [newerConnection],
    usable: [connection],
    writeBack: () => updateConnection({ ...(connection as Connection), name: 'Renamed' }),
  },
  {
    what: 'connections, at a removal of the last usable one',
    key: 'velmora-connections',
    skipped: [newerConnection],
    usable: [connection],
    writeBack: () => removeConnection('c'),
  },
  {
    what: 'favourites that are not texts',
    key: 'velmora-favorites-c',
    skipped: [42, { id: 'x' }],
    usable: ['m3u-1'],
    writeBack: () => saveFavorites(new Set(['m3u-2'])),
  },
  {
    what: 'recently watched entries without a text channel id',
    key: 'velmora-recently-watched-c',
    skipped: [{ channelId: 7, timestamp: NOW }],
    usable: [{ channelId: 'm3u-1', timestamp: NOW }],
    writeBack: () => addRecentlyWatched('m3u-2'),
  },
  {
    what: 'reminders without times',
    key: 'velmora-reminders-c',
    skipped: [{ ...reminder, startTime: 'soon' }],
    usable: [reminder],
    writeBack: () => {
      addReminder('Film', 'Two', 'm3u-2', LATER, LATER + 1);
      removeReminder(reminder.id);
    },
  },
  {
    what: 'follows without an id',
    key: 'velmora-follows-c',
    skipped: [{ ...follow, id: 3 }],
    usable: [follow],
    writeBack: () => followShow('Sport', 'm3u-2', 'Two'),
  },
  {
    what: 'notifications without a numeric id, also when the history is cleared',
    key: 'velmora-notification-history-c',
    skipped: [{ ...notice, id: 'seven' }],
    usable: [notice],
    writeBack: () => {
      addNotificationHistory({ title: 'New', body: '' });
      clearNotificationHistory();
    },
  },
];

describe('stored entries a reader skips', () => {
  it.each(keptCases)('$what are still stored after a write-back', ({ key, skipped, usable, writeBack }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    setConnectionScope('c');
    localStorage.setItem(key, JSON.stringify([...usable, ...skipped]));
    writeBack();
    writeBack();
    const stored = JSON.parse(localStorage.getItem(key) ?? 'null') as unknown[];
    for (const entry of skipped) expect(stored).toContainEqual(entry);
    expect(stored.filter((e) => skipped.some((s) => JSON.stringify(s) === JSON.stringify(e)))).toHaveLength(
      skipped.length,
    );
    // Once in the page's life: a key read by the tests above has been logged already.
    expect(warn.mock.calls.filter((c) => String(c[0]).includes(key)).length).toBeLessThanOrEqual(1);
  });
});

// A record this build reads may carry what a newer build stored in it: a field this build does
// not know, or a known field in a shape it cannot use. Writing the list back after a change
// keeps the record whole, with only the change made.
interface WholeCase {
  what: string;
  key: string;
  stored: Record<string, unknown>;
  writeBack: () => void;
  changed: Record<string, unknown>;
  /** Stored as one record, not a list of them. */
  single?: true;
}

const newer = { addedBy: 'a newer build', extra: { nested: [1, 2] } };

const wholeCases: WholeCase[] = [
  {
    what: 'a connection with an unknown field and fallback servers of a newer shape, at a rename',
    key: 'velmora-connections',
    stored: {
      ...connection,
      type: 'xtream',
      server: 'http://a.example',
      username: 'u',
      password: 'p',
      fallbackServers: [{ url: 'http://b.example', weight: 2 }],
      ...newer,
    },
    writeBack: () => updateConnection({ ...loadConnections()[0], name: 'Renamed' }),
    changed: { name: 'Renamed' },
  },
  {
    what: 'a connection, at the save after a connect that answered on another server',
    key: 'velmora-connections',
    stored: { ...connection, countries: [{ code: 'gb' }], ...newer },
    writeBack: () => saveConnection({ ...loadConnections()[0], playlistUrl: 'http://h/b.m3u' }),
    changed: { playlistUrl: 'http://h/b.m3u' },
  },
  {
    what: 'a reminder, when the checker marks it announced',
    key: 'velmora-reminders-c',
    stored: { ...reminder, startTime: NOW + 60_000, ...newer },
    writeBack: () => {
      vi.spyOn(console, 'log').mockImplementation(() => {});
      checkReminders();
    },
    changed: { notified: true },
  },
  {
    what: 'a follow, when another show is followed',
    key: 'velmora-follows-c',
    stored: { ...follow, ...newer },
    writeBack: () => followShow('Sport', 'm3u-2', 'Two'),
    changed: {},
  },
  {
    what: 'a recently watched entry, when another channel is played',
    key: 'velmora-recently-watched-c',
    stored: { channelId: 'm3u-1', timestamp: NOW, ...newer },
    writeBack: () => addRecentlyWatched('m3u-2'),
    changed: {},
  },
  {
    what: 'a notification, when the bell marks it seen',
    key: 'velmora-notification-history-c',
    stored: { ...notice, seen: false, ...newer },
    writeBack: markNotificationsSeen,
    changed: { seen: true },
  },
  {
    what: 'the filters, when one is changed',
    key: 'velmora-filters-c',
    stored: { ...DEFAULT_FILTER_STATE, ...newer },
    writeBack: () => saveFilterState({ ...loadFilterState(), showHDOnly: true }),
    changed: { showHDOnly: true },
    single: true,
  },
  {
    what: 'the playback settings, when the streaming mode is changed',
    key: 'velmora-playback-settings',
    stored: { streamingMode: 'balanced', preferStability: true, showDiagnostics: false, ...newer },
    writeBack: () => savePlaybackSettings({ streamingMode: 'stable' }),
    changed: { streamingMode: 'stable' },
    single: true,
  },
];

describe('a stored record with fields this build does not know', () => {
  it.each(wholeCases)('$what is written back whole', ({ key, stored, writeBack, changed, single }) => {
    setConnectionScope('c');
    localStorage.setItem(key, JSON.stringify(single ? stored : [stored]));
    writeBack();
    const value: unknown = JSON.parse(localStorage.getItem(key) ?? 'null');
    const record = Array.isArray(value)
      ? value.find((e) => JSON.stringify(e).includes('a newer build'))
      : (value as Record<string, unknown>);
    expect(record).toEqual({ ...stored, ...changed });
  });
});
