// Per-connection favourites, guide filters and recently-watched list in local storage, in
// the connection scope the app root sets. Reads never fail (anything unreadable gives the
// defaults, entries of the wrong shape are skipped); a write storage refuses holds for the run
// (the storage layer), and what a newer build stored beside ours is written back with it.
import {
  finite,
  flag,
  isRecord,
  onConnectionScopeChange,
  readJson,
  readList,
  scopedKey,
  STORAGE_KEYS,
  type Saved,
  text,
  writeList,
  writeRecord,
} from '../platform/storage';

export const FAVORITES_KEY = STORAGE_KEYS.favorites.key;
export const FILTERS_KEY = STORAGE_KEYS.filters.key;
export const RECENTS_KEY = STORAGE_KEYS.recentlyWatched.key;
export const MAX_RECENTLY_WATCHED = 30;

/** What the user has narrowed the guide to, stored per connection in this order. */
export interface FilterState {
  selectedRegion: string | null;
  selectedCategory: string | null;
  showFavoritesOnly: boolean;
  showWithGuideOnly: boolean;
  showHDOnly: boolean;
  showRecentOnly: boolean;
}

export interface RecentlyWatchedEntry {
  channelId: string;
  timestamp: number;
}

export const DEFAULT_FILTER_STATE: Readonly<FilterState> = Object.freeze({
  selectedRegion: null,
  selectedCategory: null,
  showFavoritesOnly: false,
  showWithGuideOnly: false,
  showHDOnly: false,
  showRecentOnly: false,
});

/** The four on/off filters. */
export type FilterFlag = 'showFavoritesOnly' | 'showWithGuideOnly' | 'showHDOnly' | 'showRecentOnly';

const FILTER_FIELDS = Object.keys(DEFAULT_FILTER_STATE) as (keyof FilterState)[];

// The list as last read or written in the current scope.
let recentsCache: RecentlyWatchedEntry[] | null = null;
onConnectionScopeChange(() => {
  recentsCache = null;
});

export function favoritesKey(): string {
  return scopedKey(FAVORITES_KEY);
}

export function filtersKey(): string {
  return scopedKey(FILTERS_KEY);
}

export function recentsKey(): string {
  return scopedKey(RECENTS_KEY);
}

/** The stored filters; each field of the wrong type (or a value that is no record) takes its default. */
export function loadFilterState(): FilterState {
  const v = readJson(filtersKey());
  if (!isRecord(v)) return { ...DEFAULT_FILTER_STATE };
  return {
    selectedRegion: text(v.selectedRegion) ?? null,
    selectedCategory: text(v.selectedCategory) ?? null,
    showFavoritesOnly: flag(v.showFavoritesOnly) ?? false,
    showWithGuideOnly: flag(v.showWithGuideOnly) ?? false,
    showHDOnly: flag(v.showHDOnly) ?? false,
    showRecentOnly: flag(v.showRecentOnly) ?? false,
  };
}

/** The six filter fields of a larger record (the store, a screen's props), in their order. */
export function pickFilterState(state: FilterState): FilterState {
  return Object.fromEntries(FILTER_FIELDS.map((field) => [field, state[field]])) as unknown as FilterState;
}

export function saveFilterState(state: FilterState): Saved {
  return writeRecord(filtersKey(), { ...pickFilterState(state) });
}

/** The stored favourite channel ids; entries that are not texts are skipped. */
export function loadFavorites(): Set<string> {
  return new Set(readList(favoritesKey(), text));
}

export function saveFavorites(favorites: ReadonlySet<string>): Saved {
  return writeList(favoritesKey(), [...favorites], text);
}

/** One stored entry: skipped without a text channel id and a time. */
function readRecentEntry(value: unknown): RecentlyWatchedEntry | undefined {
  if (!isRecord(value)) return undefined;
  const channelId = text(value.channelId);
  const timestamp = finite(value.timestamp);
  return channelId === undefined || timestamp === undefined ? undefined : { channelId, timestamp };
}

export function loadRecentlyWatched(): RecentlyWatchedEntry[] {
  recentsCache ??= readList(recentsKey(), readRecentEntry);
  return recentsCache;
}

const recentChannel = (e: RecentlyWatchedEntry) => e.channelId;

export function saveRecentlyWatched(list: RecentlyWatchedEntry[]): Saved {
  recentsCache = list;
  return writeList(recentsKey(), list, readRecentEntry, recentChannel);
}

export function addRecentlyWatched(channelId: string): Saved {
  const rest = loadRecentlyWatched().filter((e) => e.channelId !== channelId);
  const list = [{ channelId, timestamp: Date.now() }, ...rest].slice(0, MAX_RECENTLY_WATCHED);
  return saveRecentlyWatched(list);
}

export function getRecentlyWatched(): RecentlyWatchedEntry[] {
  return loadRecentlyWatched();
}

/** The ids of the recently watched channels, for a membership test per channel. */
export function getRecentChannelIds(): Set<string> {
  return new Set(loadRecentlyWatched().map((e) => e.channelId));
}
