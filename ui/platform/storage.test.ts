// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  dropHeldWrites,
  MIGRATED_KEYS,
  mustKeep,
  onWritesHeld,
  onConnectionScopeChange,
  PER_CONNECTION_KEYS,
  readJson,
  readList,
  readStored,
  removeConnectionKeys,
  removeStored,
  scopedKey,
  setConnectionScope,
  writeJson,
  writeList,
  writeRecord,
  writeStored,
} from './storage';

beforeEach(() => {
  localStorage.clear();
  dropHeldWrites();
  setConnectionScope(null);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('the key table', () => {
  it('renames the same five keys in the one-time migration as earlier builds did', () => {
    expect(MIGRATED_KEYS).toEqual([
      'velmora-favorites',
      'velmora-filters',
      'velmora-recently-watched',
      'velmora-reminders',
      'velmora-follows',
    ]);
    expect(PER_CONNECTION_KEYS).toEqual([...MIGRATED_KEYS, 'velmora-notification-history']);
  });

  it("removes every per-connection key of one connection and nothing of another's", () => {
    for (const base of PER_CONNECTION_KEYS) {
      localStorage.setItem(`${base}-a`, '[]');
      localStorage.setItem(`${base}-ab`, '[]');
    }
    localStorage.setItem('velmora-theme', 'dark');
    removeConnectionKeys('a');
    expect(Object.keys(localStorage).sort()).toEqual(
      [...PER_CONNECTION_KEYS.map((b) => `${b}-ab`), 'velmora-theme'].sort(),
    );
  });
});

describe('reading', () => {
  it.each([
    ['missing', null, undefined],
    ['not JSON', '{oops', undefined],
    ['empty', '', undefined],
    ['JSON', '[1,{"a":null}]', [1, { a: null }]],
  ])('reads a value that is %s', (_what, raw, value) => {
    if (raw !== null) localStorage.setItem('k', raw);
    expect(readJson('k')).toEqual(value);
  });

  it('never throws when storage itself refuses to be read', () => {
    localStorage.setItem('k', '[1]');
    const getItem = vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(readStored('k')).toBeNull();
    expect(readJson('k')).toBeUndefined();
    getItem.mockRestore();
  });
});

describe('writing', () => {
  const refuse = () =>
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });

  it('holds a refused write for the run: no throw, reads see it, logged once per key, the user told once', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const told = vi.fn();
    const stop = onWritesHeld(told);
    const setItem = refuse();
    expect(writeJson('velmora-favorites', ['a'])).toBe('held');
    expect(writeJson('velmora-favorites', ['a', 'b'])).toBe('held');
    expect(writeStored('velmora-theme', 'oled')).toBe('held');
    expect(readJson('velmora-favorites')).toEqual(['a', 'b']);
    expect(readStored('velmora-theme')).toBe('oled');
    expect(localStorage.getItem('velmora-theme')).toBeNull();
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[Storage] Saving velmora-favorites failed:',
      '[Storage] Saving velmora-theme failed:',
    ]);
    expect(told).toHaveBeenCalledTimes(1);
    setItem.mockRestore();
    stop();
  });

  it('stores what it held once a later write finds room; a refusal after that tells the user again', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const told = vi.fn();
    const stop = onWritesHeld(told);
    const setItem = refuse();
    writeStored('velmora-theme', 'oled');
    setItem.mockRestore();
    expect(writeStored('velmora-density', 'compact')).toBe('kept');
    expect(localStorage.getItem('velmora-theme')).toBe('oled');
    const again = refuse();
    writeStored('velmora-theme', 'light');
    again.mockRestore();
    expect(told).toHaveBeenCalledTimes(2);
    stop();
  });

  it('holds a refused removal as no value', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('velmora-active-connection', 'a');
    const removeItem = vi.spyOn(localStorage, 'removeItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(removeStored('velmora-active-connection')).toBe('held');
    removeItem.mockRestore();
    expect(readStored('velmora-active-connection')).toBeNull();
  });

  it('throws a refusal inside mustKeep, holding nothing', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const setItem = refuse();
    expect(() => mustKeep(() => writeStored('velmora-connections', '[]'))).toThrow('quota');
    expect(readStored('velmora-connections')).toBeNull();
    expect(writeStored('velmora-connections', '[]')).toBe('held');
    setItem.mockRestore();
  });

  it('writes a record over the stored one, keeping the fields it does not name', () => {
    localStorage.setItem('velmora-filters', '{"showHDOnly":true,"showLiveOnly":true}');
    writeRecord('velmora-filters', { showHDOnly: false });
    expect(readJson('velmora-filters')).toEqual({ showHDOnly: false, showLiveOnly: true });
  });
});

describe('connection scope', () => {
  it('suffixes the keys with the current connection and tells the listeners of each change', () => {
    const seen: (string | null)[] = [];
    const stop = onConnectionScopeChange(() => seen.push(scopedKey('velmora-follows')));
    expect(scopedKey('velmora-follows')).toBe('velmora-follows');
    setConnectionScope('c1');
    setConnectionScope('');
    stop();
    setConnectionScope('c2');
    expect(seen).toEqual(['velmora-follows-c1', 'velmora-follows-']);
    expect(scopedKey('velmora-follows')).toBe('velmora-follows-c2');
  });
});

describe('a stored list with entries its reader cannot use', () => {
  const readText = (v: unknown) => (typeof v === 'string' ? v : undefined);

  it('reads the others, logs the skipped ones once, and writes them back after the new list', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('velmora-test-list', JSON.stringify(['a', 7, 'b', { x: 1 }]));
    expect(readList('velmora-test-list', readText)).toEqual(['a', 'b']);
    expect(readList('velmora-test-list', readText)).toEqual(['a', 'b']);
    expect(warn.mock.calls).toEqual([
      ['[Storage] 2 stored entries of velmora-test-list cannot be used here; kept as they are'],
    ]);
    writeList('velmora-test-list', ['c'], readText);
    expect(readJson('velmora-test-list')).toEqual(['c', 7, { x: 1 }]);
  });

  it('writes the list alone over a value that is no list', () => {
    localStorage.setItem('velmora-test-list', '{"not":"a list"}');
    writeList('velmora-test-list', ['c'], readText);
    expect(readJson('velmora-test-list')).toEqual(['c']);
  });
});
