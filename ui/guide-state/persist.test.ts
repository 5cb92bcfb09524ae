// @vitest-environment happy-dom
import { beforeEach, describe, expect, test } from 'vitest';
import { removeConnectionKeys, setConnectionScope } from '../platform/storage';
import {
  addRecentlyWatched,
  favoritesKey,
  filtersKey,
  getRecentChannelIds,
  getRecentlyWatched,
  loadFavorites,
  loadFilterState,
  recentsKey,
  saveFavorites,
  saveFilterState,
  DEFAULT_FILTER_STATE,
} from './persist';

beforeEach(() => {
  localStorage.clear();
  setConnectionScope(null);
});

describe('keys', () => {
  test('bare without a connection, suffixed with one', () => {
    expect([favoritesKey(), filtersKey(), recentsKey()]).toEqual([
      'velmora-favorites',
      'velmora-filters',
      'velmora-recently-watched',
    ]);
    setConnectionScope('c1');
    expect([favoritesKey(), filtersKey(), recentsKey()]).toEqual([
      'velmora-favorites-c1',
      'velmora-filters-c1',
      'velmora-recently-watched-c1',
    ]);
  });

  test.each(['c1', ''])('removing connection %j removes what was kept for it, and nothing else', (id) => {
    saveFavorites(new Set(['bare']));
    setConnectionScope(id);
    saveFavorites(new Set(['a']));
    saveFilterState({ ...DEFAULT_FILTER_STATE, showHDOnly: true });
    addRecentlyWatched('a');
    removeConnectionKeys(id);
    expect(Object.keys(localStorage)).toEqual(['velmora-favorites']);
  });
});

describe('filters', () => {
  test.each([
    ['not JSON', '{oops'],
    ['a number', '42'],
    ['null', 'null'],
    ['an array', '[1,2]'],
  ])('%s loads as the defaults', (_name, raw) => {
    localStorage.setItem('velmora-filters', raw);
    expect(loadFilterState()).toEqual(DEFAULT_FILTER_STATE);
  });

  test('missing or mistyped fields take their defaults', () => {
    localStorage.setItem(
      'velmora-filters',
      JSON.stringify({ selectedRegion: 'uk', selectedCategory: 5, showFavoritesOnly: 'yes', showRecentOnly: true }),
    );
    expect(loadFilterState()).toEqual({ ...DEFAULT_FILTER_STATE, selectedRegion: 'uk', showRecentOnly: true });
  });

  test('saved JSON has the six fields in their order', () => {
    saveFilterState({
      showRecentOnly: true,
      showHDOnly: false,
      selectedCategory: 'UK| NEWS',
      selectedRegion: 'uk',
      showWithGuideOnly: true,
      showFavoritesOnly: false,
      extra: 1,
    } as never);
    expect(localStorage.getItem('velmora-filters')).toBe(
      '{"selectedRegion":"uk","selectedCategory":"UK| NEWS","showFavoritesOnly":false,"showWithGuideOnly":true,"showHDOnly":false,"showRecentOnly":true}',
    );
  });
});

describe('favourites', () => {
  test.each([
    ['["m3u-0","m3u-5"]', ['m3u-0', 'm3u-5']],
    ['{"a":1}', []],
    ['nope', []],
    ['[null, "m3u-1", 3]', ['m3u-1']],
  ])('%s loads as %j', (raw, ids) => {
    localStorage.setItem('velmora-favorites', raw);
    expect([...loadFavorites()]).toEqual(ids);
  });

  test('saved as an array in insertion order', () => {
    saveFavorites(new Set(['b', 'a']));
    expect(localStorage.getItem('velmora-favorites')).toBe('["b","a"]');
  });
});

describe('recently watched', () => {
  test('playing again moves to the front; the 31st pushes out the oldest', () => {
    addRecentlyWatched('A');
    addRecentlyWatched('B');
    addRecentlyWatched('A');
    expect(getRecentlyWatched().map((e) => e.channelId)).toEqual(['A', 'B']);
    expect(getRecentChannelIds()).toEqual(new Set(['A', 'B']));
    for (let i = 0; i < 30; i++) addRecentlyWatched('x' + i);
    const list = getRecentlyWatched();
    expect(list).toHaveLength(30);
    expect(list[0].channelId).toBe('x29');
    expect(list.some((e) => e.channelId === 'B')).toBe(false);
    expect(JSON.parse(localStorage.getItem('velmora-recently-watched')!)[0]).toEqual({
      channelId: 'x29',
      timestamp: expect.any(Number),
    });
  });

  test('switching the connection reads from its key, not the old cache', () => {
    setConnectionScope('one');
    addRecentlyWatched('A');
    localStorage.setItem('velmora-recently-watched-two', JSON.stringify([{ channelId: 'Z', timestamp: 1 }]));
    setConnectionScope('two');
    expect(getRecentlyWatched().map((e) => e.channelId)).toEqual(['Z']);
    expect(getRecentChannelIds()).toEqual(new Set(['Z']));
  });

  test.each(['[null]', '[1, {"channelId": 5}]', '"text"', '{}'])('wrong-shaped %s reads without crashing', (raw) => {
    localStorage.setItem('velmora-recently-watched', raw);
    expect(getRecentlyWatched()).toEqual([]);
    addRecentlyWatched('A');
    expect(getRecentlyWatched().map((e) => e.channelId)).toEqual(['A']);
  });
});
