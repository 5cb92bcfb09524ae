// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  MIGRATED_KEYS,
  onConnectionScopeChange,
  PER_CONNECTION_KEYS,
  readJson,
  readList,
  readStored,
  removeConnectionKeys,
  scopedKey,
  setConnectionScope,
  writeJson,
  writeList,
  writeStored,
} from './storage';

beforeEach(() => {
  localStorage.clear();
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
  it('logs a refused write once per run of refusals, and every refusal reaches the caller', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    expect(() => writeJson('velmora-favorites', ['a'])).toThrow('quota');
    expect(() => writeJson('velmora-favorites', ['a'])).toThrow('quota');
    expect(() => writeStored('velmora-theme', 'dark')).toThrow('quota');
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[Storage] Saving velmora-favorites failed:',
      '[Storage] Saving velmora-theme failed:',
    ]);
    setItem.mockRestore();
    writeJson('velmora-favorites', ['a']);
    expect(localStorage.getItem('velmora-favorites')).toBe('["a"]');
    const again = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('full again');
    });
    expect(() => writeJson('velmora-favorites', [])).toThrow('full again');
    again.mockRestore();
    expect(warn).toHaveBeenCalledTimes(3);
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
