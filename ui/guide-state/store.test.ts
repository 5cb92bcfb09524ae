// @vitest-environment happy-dom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { Channel } from '../catalogue/types';
import { packPrograms } from '../guide-data/columns';
import { PackedProgramMap } from '../guide-data/packedMap';
import type { Program } from '../guide-data/types';
import { dropHeldWrites, setConnectionScope } from '../platform/storage';
import { addRecentlyWatched } from './persist';
import { useGuideStore } from './store';
import { channel, programme } from '../../tests/builders';

const ch = (n: number, name: string, group?: string, epgId?: string): Channel =>
  channel('m3u-' + n, { name, group, epgId, streamUrl: 'http://x/' + n, number: n });
const prog = (channelId: string, start: number, end: number): Program =>
  programme(channelId, start, end, { title: 't' });
const H = 3_600_000;
const store = () => useGuideStore.getState();

const channels = [
  ch(0, 'BBC One HD', 'UK| NEWS', 'bbc1'),
  ch(1, 'CNN', 'US| NEWS'),
  ch(2, 'Sky Sports FHD', 'UK| SPORTS'),
  ch(3, 'bbc news', 'UK| NEWS'),
];

beforeEach(() => {
  localStorage.clear();
  dropHeldWrites();
  setConnectionScope('c');
  store().switchConnection();
});

describe('setEPGData', () => {
  test('groups are sorted and mapped to regions', () => {
    store().setEPGData({ channels: [ch(0, 'a', 'US| NEWS'), ch(1, 'b', 'UK| NEWS')], programs: new Map() });
    expect(store().groups).toEqual(['UK| NEWS', 'US| NEWS']);
    expect([...store().regionCategoryMap.keys()]).toEqual(['uk', 'us']);
    expect(store().epgLoaded).toBe(false);
  });

  test.each([
    ['kept region, missing category dropped', { selectedRegion: 'uk', selectedCategory: 'UK| MOVIES' }, 'uk', null],
    ['kept region and category', { selectedRegion: 'uk', selectedCategory: 'UK| SPORTS' }, 'uk', 'UK| SPORTS'],
    ['unknown region drops both', { selectedRegion: 'jp', selectedCategory: 'UK| SPORTS' }, null, null],
  ])('%s', (_name, saved, region, category) => {
    localStorage.setItem('velmora-filters-c', JSON.stringify(saved));
    store().setEPGData({ channels, programs: new Map() });
    expect([store().selectedRegion, store().selectedCategory]).toEqual([region, category]);
    // storage keeps what was saved
    expect(JSON.parse(localStorage.getItem('velmora-filters-c')!)).toEqual(saved);
  });

  test('initial focus is row 0 and its airing programme', () => {
    const now = Date.now();
    const programs = new Map([['bbc1', [prog('bbc1', now - 2 * H, now - H), prog('bbc1', now - H, now + H)]]]);
    store().setEPGData({ channels, programs });
    expect([store().focusedChannelIndex, store().focusedProgramId, store().epgLoaded]).toEqual([
      0,
      `bbc1-${now - H}`,
      true,
    ]);
  });
});

describe('filter pipeline', () => {
  beforeEach(() => store().setEPGData({ channels, programs: new Map([['bbc1', [prog('bbc1', 0, 1)]]]) }));
  const ids = () => store().channels.map((c) => c.id);

  test('category without region filters nothing; region, then category', () => {
    store().setSelectedCategory('UK| NEWS');
    expect(ids()).toHaveLength(4);
    store().setSelectedRegion('uk');
    expect(ids()).toEqual(['m3u-0', 'm3u-2', 'm3u-3']);
    store().setSelectedCategory('UK| NEWS');
    expect(ids()).toEqual(['m3u-0', 'm3u-3']);
    store().setSelectedRegion('us');
    expect([store().selectedCategory, ids()]).toEqual([null, ['m3u-1']]);
    expect(JSON.parse(localStorage.getItem('velmora-filters-c')!).selectedRegion).toBe('us');
  });

  test('recently watched lists most recent first', () => {
    setConnectionScope('c');
    addRecentlyWatched('m3u-3');
    addRecentlyWatched('m3u-1');
    store().setShowRecentOnly(true);
    expect(ids()).toEqual(['m3u-1', 'm3u-3']);
  });

  test('search keeps channelsNoSearch; HD after search', () => {
    store().setSearchQuery('bbc');
    expect(ids()).toEqual(['m3u-0', 'm3u-3']);
    store().setShowHDOnly(true);
    expect(ids()).toEqual(['m3u-0']);
    expect(store().channelsNoSearch.map((c) => c.id)).toEqual(['m3u-0', 'm3u-2']);
    store().setSearchQuery('');
    expect(ids()).toEqual(store().channelsNoSearch.map((c) => c.id));
  });

  test('with guide and favourites', () => {
    store().setShowWithGuideOnly(true);
    expect(ids()).toEqual(['m3u-0']);
    store().setShowWithGuideOnly(false);
    store().toggleFavorite('m3u-2');
    store().setShowFavoritesOnly(true);
    expect(ids()).toEqual(['m3u-2']);
    store().toggleFavorite('m3u-2');
    expect(ids()).toEqual([]);
    expect(localStorage.getItem('velmora-favorites-c')).toBe('[]');
  });

  test('toggleFavorite with the filter off keeps the same list object', () => {
    const before = store().channels;
    store().toggleFavorite('m3u-1');
    expect(store().channels).toBe(before);
    expect(store().favorites.has('m3u-1')).toBe(true);
  });

  test('a refused favourites or filter write throws out of no click: the change holds for this run, logged', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const spy = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    try {
      expect(() => store().toggleFavorite('m3u-1')).not.toThrow();
      expect(store().favorites.has('m3u-1')).toBe(true);
      expect(() => store().setShowHDOnly(true)).not.toThrow();
      expect(store().showHDOnly).toBe(true);
      expect(warn.mock.calls.map((c) => String(c[0]))).toEqual(
        expect.arrayContaining([expect.stringMatching(/^\[Storage\] Saving velmora-favorites.* failed:$/)]),
      );
    } finally {
      spy.mockRestore();
      warn.mockRestore();
    }
  });
});

describe('mergeEPG', () => {
  test('replaces given keys, keeps others, marks loaded even when empty', () => {
    store().setEPGData({
      channels,
      programs: new Map([
        ['bbc1', [prog('bbc1', 0, 1)]],
        ['m3u-1', [prog('m3u-1', 0, 1)]],
      ]),
    });
    store().mergeEPG(new Map([['bbc1', [prog('bbc1', 5, 6)]]]));
    expect(store().programsByChannel.get('bbc1')![0].startTime).toBe(5);
    expect(store().programsByChannel.get('m3u-1')).toHaveLength(1);
    setConnectionScope('d');
    store().switchConnection();
    store().setEPGData({ channels, programs: new Map() });
    store().mergeEPG(new Map());
    expect(store().epgLoaded).toBe(true);
  });

  test('refreshes merged one after another hold one guide in batches, whatever the screen read', () => {
    const refreshed = (round: number) => {
      const map = new PackedProgramMap();
      for (let b = 0; b < 4; b++) {
        map.add(packPrograms([0, 1, 2].map((c) => prog(`k${b}-${c}`, round, round + 1))));
      }
      return map;
    };
    store().setEPGData({ channels, programs: refreshed(0) });
    const held = [];
    for (let round = 1; round <= 12; round++) {
      store().mergeEPG(refreshed(round));
      store().programsByChannel.get('k0-0');
      held.push((store().programsByChannel as PackedProgramMap).retained());
    }
    expect(new Set(held.map((h) => h.batches))).toEqual(new Set([4]));
    expect(new Set(held.map((h) => h.bytes)).size).toBe(1);
    expect(store().programsByChannel.get('k3-2')![0].startTime).toBe(12);
  });
});

describe('moveFocus', () => {
  const rows = [0, 1, 2, 3, 4, 5].map((n) => ch(n, 'c' + n));
  const at = (h: number) => Date.UTC(2024, 0, 1, h);
  beforeEach(() => {
    const programs = new Map<string, Program[]>();
    for (const n of [0, 1, 2, 3, 5])
      programs.set('m3u-' + n, [
        prog('m3u-' + n, at(9), at(10)),
        prog('m3u-' + n, at(10), at(11)),
        prog('m3u-' + n, at(11), at(12)),
      ]);
    store().setEPGData({ channels: rows, programs });
  });

  test('from no focus "down" goes to row 0; last row stays', () => {
    store().setFocus(-1, null);
    store().moveFocus('down', at(10) + 1);
    expect([store().focusedChannelIndex, store().focusedProgramId]).toEqual([0, `m3u-0-${at(10)}`]);
    store().setFocus(5, `m3u-5-${at(9)}`);
    store().moveFocus('down', 0);
    expect([store().focusedChannelIndex, store().focusedProgramId]).toEqual([5, `m3u-5-${at(9)}`]);
  });

  test('vertical moves keep their reference time across a row without guide data', () => {
    store().setFocus(3, `m3u-3-${at(10)}`);
    store().moveFocus('down', 0);
    expect([store().focusedChannelIndex, store().focusedProgramId]).toEqual([4, null]);
    store().moveFocus('down', 0);
    expect([store().focusedChannelIndex, store().focusedProgramId]).toEqual([5, `m3u-5-${at(10)}`]);
  });

  test('left stops at the first programme; right moves on', () => {
    store().setFocus(1, `m3u-1-${at(9)}`);
    store().moveFocus('left', 0);
    expect(store().focusedProgramId).toBe(`m3u-1-${at(9)}`);
    store().moveFocus('right', 0);
    expect([store().focusedProgramId, store().focusReferenceTime]).toEqual([`m3u-1-${at(10)}`, at(10) + H / 2]);
  });
});

describe('selectProgram', () => {
  test('finds the channel by guide key unless one is given', () => {
    store().setEPGData({ channels, programs: new Map() });
    store().selectProgram(prog('bbc1', 0, 1));
    expect(store().selectedChannel?.id).toBe('m3u-0');
    store().selectProgram(prog('bbc1', 0, 1), channels[2]);
    expect(store().selectedChannel?.id).toBe('m3u-2');
    store().selectProgram(null);
    expect([store().selectedProgram, store().selectedChannel]).toEqual([null, null]);
  });
});
