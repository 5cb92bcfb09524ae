// The guide store: channels, filtered lists, programmes by channel, focus, selection, filters,
// favourites and search, with the actions that change them. Every action builds new values for
// the fields it changes, so readers of unchanged fields are not redrawn.
import { create } from 'zustand';
import { channelQualityTags, groupsByRegion, guideChannelKey } from '../catalogue/channel';
import type { Channel, GuideData } from '../catalogue/types';
import { PackedProgramMap } from '../guide-data/packedMap';
import { airingIndex, channelPrograms, hasPrograms, programMiddle } from '../guide-data/programs';
import type { Program, ProgramMap } from '../guide-data/types';
import { moveFocusProgram, moveFocusRow } from './focusMoves';
import {
  getRecentlyWatched,
  loadFavorites,
  loadFilterState,
  pickFilterState,
  saveFavorites,
  saveFilterState,
  type FilterFlag,
  type FilterState,
} from './persist';

export const HD_TAGS: readonly string[] = ['HD', 'FHD', 'UHD', '4K', '8K'];
export type FocusDirection = 'up' | 'down' | 'left' | 'right';

const hdChannelCache = new Map<string, boolean>();

export function isHDChannel(channel: Channel): boolean {
  const cached = hdChannelCache.get(channel.name);
  if (cached !== undefined) return cached;
  const result = channelQualityTags(channel.name).some((t) => HD_TAGS.includes(t));
  hdChannelCache.set(channel.name, result);
  return result;
}

export interface GuideState extends FilterState {
  allChannels: Channel[];
  channels: Channel[];
  channelsNoSearch: Channel[];
  programsByChannel: ProgramMap;
  selectedProgram: Program | null;
  selectedChannel: Channel | null;
  focusedChannelIndex: number;
  focusedProgramId: string | null;
  focusReferenceTime: number | null;
  epgLoaded: boolean;
  groups: string[];
  regionCategoryMap: Map<string, string[]>;
  favorites: Set<string>;
  searchQuery: string;
}

export interface GuideActions {
  setEPGData(data: GuideData): void;
  mergeEPG(programs: ProgramMap): void;
  selectProgram(program: Program | null, channel?: Channel | null): void;
  setFocus(index: number, programId: string | null): void;
  moveFocus(direction: FocusDirection, now: number): void;
  setSelectedRegion(region: string | null): void;
  setSelectedCategory(category: string | null): void;
  toggleFavorite(channelId: string): void;
  setFavorites(favorites: Set<string>): void;
  setShowFavoritesOnly(on: boolean): void;
  setShowRecentOnly(on: boolean): void;
  setShowWithGuideOnly(on: boolean): void;
  setShowHDOnly(on: boolean): void;
  setSearchQuery(query: string): void;
  /** Empties the guide and reads favourites and filters anew, in the connection scope just set. */
  switchConnection(): void;
}

export type GuideStore = GuideState & GuideActions;

/** What filterChannels reads. */
export interface FilterInput extends FilterState {
  channels: Channel[];
  regionCategoryMap: Map<string, string[]>;
  favorites: Set<string>;
  searchQuery: string;
  programsByChannel: ProgramMap;
}

export function filterInput(state: GuideState, overrides: Partial<FilterInput> = {}): FilterInput {
  return {
    channels: state.allChannels,
    ...pickFilterState(state),
    regionCategoryMap: state.regionCategoryMap,
    favorites: state.favorites,
    searchQuery: state.searchQuery,
    programsByChannel: state.programsByChannel,
    ...overrides,
  };
}

/** The filters in their fixed order; returns a new list. */
export function filterChannels(input: FilterInput): Channel[] {
  let list = input.channels.slice();
  if (input.showFavoritesOnly) list = list.filter((c) => input.favorites.has(c.id));
  if (input.showRecentOnly) {
    const position = new Map<string, number>();
    getRecentlyWatched().forEach((e, i) => {
      if (!position.has(e.channelId)) position.set(e.channelId, i);
    });
    list = list.filter((c) => position.has(c.id));
    list.sort((a, b) => (position.get(a.id) ?? 999) - (position.get(b.id) ?? 999));
  }
  if (input.showWithGuideOnly) {
    list = list.filter((c) => hasPrograms(input.programsByChannel, c));
  }
  if (input.showHDOnly) list = list.filter(isHDChannel);
  if (input.searchQuery) {
    const q = input.searchQuery.toLowerCase();
    list = list.filter((c) => c.name.toLowerCase().includes(q));
  }
  if (!input.selectedRegion) return list;
  if (input.selectedCategory) {
    const category = input.selectedCategory;
    return list.filter((c) => c.group === category);
  }
  const groups = input.regionCategoryMap.get(input.selectedRegion);
  if (!groups) return list;
  const set = new Set(groups);
  return list.filter((c) => c.group !== undefined && set.has(c.group));
}

export function collectGroups(channels: readonly Channel[]): string[] {
  const set = new Set<string>();
  for (const c of channels) if (c.group) set.add(c.group);
  return [...set].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function initialFocus(
  channels: readonly Channel[],
  programs: ProgramMap,
  now: number,
): { focusedChannelIndex: number; focusedProgramId: string | null } {
  if (channels.length === 0) return { focusedChannelIndex: -1, focusedProgramId: null };
  const list = channelPrograms(programs, channels[0]);
  const program = list[airingIndex(list, now)];
  return { focusedChannelIndex: 0, focusedProgramId: program ? program.id : null };
}

/** Both lists and the focus for the filter input. */
function refilter(state: GuideState, overrides: Partial<FilterInput>) {
  const input = filterInput(state, overrides);
  const channels = filterChannels(input);
  const channelsNoSearch = input.searchQuery ? filterChannels({ ...input, searchQuery: '' }) : channels.slice();
  return { channels, channelsNoSearch, ...initialFocus(channels, input.programsByChannel, Date.now()) };
}

function initialState(): GuideState {
  return {
    allChannels: [],
    channels: [],
    channelsNoSearch: [],
    programsByChannel: new Map(),
    selectedProgram: null,
    selectedChannel: null,
    focusedChannelIndex: -1,
    focusedProgramId: null,
    focusReferenceTime: null,
    epgLoaded: false,
    groups: [],
    regionCategoryMap: new Map(),
    ...loadFilterState(),
    favorites: loadFavorites(),
    searchQuery: '',
  };
}

export const useGuideStore = create<GuideStore>()((set, get) => {
  // A filter or favourite changed by a click holds for this run even when storage refuses it
  // (the storage layer holds the refused write and tells the user once).
  const saveFilters = () => saveFilterState(pickFilterState(get()));
  const setFlag = (field: FilterFlag, on: boolean) => {
    const state = get();
    set({ [field]: on, ...refilter(state, { [field]: on }) });
    saveFilters();
  };
  const applyFavorites = (favorites: Set<string>) => {
    const state = get();
    if (state.showFavoritesOnly) set({ favorites, ...refilter(state, { favorites }) });
    else set({ favorites });
  };

  return {
    ...initialState(),

    setEPGData(data) {
      const state = get();
      const groups = collectGroups(data.channels);
      const regionCategoryMap = groupsByRegion(groups);
      const saved = loadFilterState();
      const region = saved.selectedRegion && regionCategoryMap.has(saved.selectedRegion) ? saved.selectedRegion : null;
      const category =
        region && saved.selectedCategory && regionCategoryMap.get(region)!.includes(saved.selectedCategory)
          ? saved.selectedCategory
          : null;
      const filters: FilterState = { ...saved, selectedRegion: region, selectedCategory: category };
      const channels = filterChannels({
        channels: data.channels,
        programsByChannel: data.programs,
        regionCategoryMap,
        favorites: state.favorites,
        ...filters,
        searchQuery: '',
      });
      set({
        allChannels: data.channels,
        channels,
        channelsNoSearch: channels,
        programsByChannel: data.programs,
        groups,
        regionCategoryMap,
        ...filters,
        epgLoaded: data.programs.size > 0,
        ...initialFocus(channels, data.programs, Date.now()),
      });
    },

    mergeEPG(programs) {
      const state = get();
      // A guide's lists are built when first read: merging must not build them all.
      const programsByChannel: ProgramMap = PackedProgramMap.merged(state.programsByChannel, programs);
      set({ programsByChannel, epgLoaded: true, ...refilter(state, { programsByChannel }) });
    },

    selectProgram(program, channel) {
      if (!program) {
        set({ selectedProgram: null, selectedChannel: null });
        return;
      }
      const selectedChannel = channel ?? get().channels.find((c) => guideChannelKey(c) === program.channelId) ?? null;
      set({ selectedProgram: program, selectedChannel });
    },

    setFocus(index, programId) {
      set({ focusedChannelIndex: index, focusedProgramId: programId, focusReferenceTime: null });
    },

    moveFocus(direction, now) {
      const state = get();
      const rows = state.channels;
      if (rows.length === 0) return;
      const listOf = (row: number): readonly Program[] =>
        row >= 0 && row < rows.length ? channelPrograms(state.programsByChannel, rows[row]) : [];
      const row = state.focusedChannelIndex;
      const list = listOf(row);
      const at = state.focusedProgramId === null ? -1 : list.findIndex((p) => p.id === state.focusedProgramId);
      if (direction === 'up' || direction === 'down') {
        const reference = state.focusReferenceTime ?? (at >= 0 ? programMiddle(list[at]) : now);
        const moved = moveFocusRow(rows.length, row, direction, listOf, reference);
        const program = listOf(moved.row)[moved.index];
        set({
          focusedChannelIndex: moved.row,
          focusedProgramId: program ? program.id : null,
          focusReferenceTime: reference,
        });
        return;
      }
      const moved = moveFocusProgram(list, at, direction);
      if (!moved) return;
      set({ focusedChannelIndex: row, focusedProgramId: list[moved.index].id, focusReferenceTime: moved.reference });
    },

    setSelectedRegion(region) {
      const state = get();
      set({
        selectedRegion: region,
        selectedCategory: null,
        ...refilter(state, { selectedRegion: region, selectedCategory: null }),
      });
      saveFilters();
    },

    setSelectedCategory(category) {
      const state = get();
      set({ selectedCategory: category, ...refilter(state, { selectedCategory: category }) });
      saveFilters();
    },

    setShowFavoritesOnly: (on) => setFlag('showFavoritesOnly', on),
    setShowRecentOnly: (on) => setFlag('showRecentOnly', on),
    setShowWithGuideOnly: (on) => setFlag('showWithGuideOnly', on),
    setShowHDOnly: (on) => setFlag('showHDOnly', on),

    toggleFavorite(channelId) {
      const favorites = new Set(get().favorites);
      if (favorites.has(channelId)) favorites.delete(channelId);
      else favorites.add(channelId);
      applyFavorites(favorites);
      saveFavorites(favorites);
    },

    setFavorites(favorites) {
      const copy = new Set(favorites);
      saveFavorites(copy);
      applyFavorites(copy);
    },

    setSearchQuery(query) {
      const state = get();
      const input = filterInput(state, { searchQuery: query });
      const channels = filterChannels(input);
      set({ searchQuery: query, channels, ...initialFocus(channels, state.programsByChannel, Date.now()) });
    },

    switchConnection() {
      const favorites = loadFavorites();
      const filters = loadFilterState();
      set({
        allChannels: [],
        channels: [],
        channelsNoSearch: [],
        groups: [],
        programsByChannel: new Map(),
        regionCategoryMap: new Map(),
        epgLoaded: false,
        selectedProgram: null,
        selectedChannel: null,
        focusedChannelIndex: -1,
        focusedProgramId: null,
        focusReferenceTime: null,
        searchQuery: '',
        favorites,
        ...filters,
      });
    },
  };
});
