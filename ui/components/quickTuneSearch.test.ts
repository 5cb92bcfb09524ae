import { describe, expect, it } from 'vitest';
import type { Channel } from '../catalogue/types';
import { QUICK_TUNE_MAX_RESULTS, quickTuneResults } from './quickTuneSearch';
import { channel } from '../../tests/builders';

const ch = (id: string, name: string): Channel => channel(id, { name });

/** The recently watched list (newest first) and its id set, as the overlay reads them. */
const recent = (...ids: string[]) => ({
  recentlyWatched: ids.map((channelId, i) => ({ channelId, timestamp: 1000 - i })),
  recentIds: new Set(ids),
});
const NO_RECENTS = recent();

describe('quick tune ranking', () => {
  const channels = [
    ch('a', 'Sky News Extra'),
    ch('b', 'News'),
    ch('c', 'BBC News'),
    ch('d', 'News 24'),
    ch('e', 'Newsround'),
  ];

  it.each([
    // favourite that only contains the query (100 + 150) ranks below the exact name (300)
    {
      what: 'exact beats favourite-contains',
      favorites: ['a'],
      recents: [],
      query: 'news',
      expected: ['b', 'a', 'd', 'e', 'c'],
    },
    // recent favourite containing it (100 + 200 + 150) ranks above the exact name
    {
      what: 'recent favourite-contains beats exact',
      favorites: ['c'],
      recents: ['c'],
      query: 'news',
      expected: ['c', 'b', 'd', 'e', 'a'],
    },
    // equal scores keep allChannels order, favourites before the rest
    {
      what: 'ties: first pass before second pass',
      favorites: ['e'],
      recents: [],
      query: 'new',
      expected: ['e', 'b', 'd', 'a', 'c'],
    },
    // the trailing blank stays part of the query
    { what: 'trailing blank is matched as typed', favorites: [], recents: [], query: 'news ', expected: ['d', 'a'] },
    { what: 'upper-case query is matched case-blind', favorites: [], recents: [], query: 'NEWSROUND', expected: ['e'] },
    { what: 'no match', favorites: [], recents: [], query: 'xyz', expected: [] },
  ])('$what', ({ favorites, recents, query, expected }) => {
    const result = quickTuneResults({
      allChannels: channels,
      favorites: new Set(favorites),
      ...recent(...recents),
      query,
    });
    expect(result.map((c) => c.id)).toEqual(expected);
  });

  it('lists recently watched channels, newest first, for a blank query and drops the gone ones', () => {
    const many = Array.from({ length: 15 }, (_, i) => ch(`r${i}`, `Ch ${i}`));
    const recents = recent('gone', ...many.map((c) => c.id).reverse());
    for (const query of ['', '   ']) {
      const result = quickTuneResults({ allChannels: many, favorites: new Set(), ...recents, query });
      expect(result.map((c) => c.id)).toEqual(['r14', 'r13', 'r12', 'r11', 'r10', 'r9', 'r8', 'r7', 'r6', 'r5']);
    }
    expect(quickTuneResults({ allChannels: many, favorites: new Set(), ...NO_RECENTS, query: '' })).toEqual([]);
  });

  it('collects only the first 50 ordinary matches but always the favourite and recent ones', () => {
    // 60 ordinary prefix matches, then an exact-named ordinary channel past the cap, then a favourite.
    const list = [
      ...Array.from({ length: 60 }, (_, i) => ch(`o${i}`, `Sport ${i}`)),
      ch('late-exact', 'Sport'),
      ch('fav', 'Eurosport'),
    ];
    const result = quickTuneResults({
      allChannels: list,
      favorites: new Set(['fav']),
      ...NO_RECENTS,
      query: 'sport',
    });
    expect(result).toHaveLength(QUICK_TUNE_MAX_RESULTS);
    const ids = result.map((c) => c.id);
    // the favourite (100 + 150) outranks the prefix matches (200); the exact one past the cap never became a candidate
    expect(ids[0]).toBe('fav');
    expect(ids).not.toContain('late-exact');
    expect(ids.slice(1)).toEqual(Array.from({ length: 9 }, (_, i) => `o${i}`));
    // the cap counts matches: an exact name as the 50th is a candidate and wins, as the 51st it is never seen
    const withExactAt = (index: number) =>
      quickTuneResults({
        allChannels: [...list.slice(0, index), ch('exact', 'Sport'), ...list.slice(index)],
        favorites: new Set(),
        ...NO_RECENTS,
        query: 'sport',
      }).map((c) => c.id);
    expect(withExactAt(49)[0]).toBe('exact');
    expect(withExactAt(50)).not.toContain('exact');
  });

  it('matches the raw name, not the cleaned display name', () => {
    const list = [ch('x', 'UK: Sky Sports HD')];
    expect(
      quickTuneResults({ allChannels: list, favorites: new Set(), ...NO_RECENTS, query: 'uk:' }).map((c) => c.id),
    ).toEqual(['x']);
  });
});
