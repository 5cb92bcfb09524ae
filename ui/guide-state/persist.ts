// Per-connection favourites, guide filters and recently-watched list in local storage.
// Reads never fail (anything unreadable gives the defaults); writes raise storage failures.
import { perConnectionKey } from '../platform/connections';

export const FAVORITES_KEY = 'velmora-favorites';
export const FILTERS_KEY = 'velmora-filters';
export const RECENTS_KEY = 'velmora-recently-watched';
export const MAX_RECENTLY_WATCHED = 30;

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

let guideConnectionId: string | null = null;
let recentsConnectionId: string | null = null;
let recentsCache: RecentlyWatchedEntry[] | null = null;

// The connection store's rule, so that removing a connection removes these keys too.
const keyFor = perConnectionKey;

function readJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** Points favourites and filters at a connection (the guide store's switchConnection). */
export function setGuideConnection(id: string | null): void {
  guideConnectionId = id;
}

export function favoritesKey(): string {
  return keyFor(FAVORITES_KEY, guideConnectionId);
}

export function filtersKey(): string {
  return keyFor(FILTERS_KEY, guideConnectionId);
}

export function recentsKey(): string {
  return keyFor(RECENTS_KEY, recentsConnectionId);
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function flag(value: unknown): boolean {
  return typeof value === 'boolean' ? value : false;
}

export function loadFilterState(): FilterState {
  const value = readJson(filtersKey());
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { ...DEFAULT_FILTER_STATE };
  const v = value as Record<string, unknown>;
  return {
    selectedRegion: textOrNull(v.selectedRegion),
    selectedCategory: textOrNull(v.selectedCategory),
    showFavoritesOnly: flag(v.showFavoritesOnly),
    showWithGuideOnly: flag(v.showWithGuideOnly),
    showHDOnly: flag(v.showHDOnly),
    showRecentOnly: flag(v.showRecentOnly),
  };
}

export function pickFilterState(state: FilterState): FilterState {
  return {
    selectedRegion: state.selectedRegion,
    selectedCategory: state.selectedCategory,
    showFavoritesOnly: state.showFavoritesOnly,
    showWithGuideOnly: state.showWithGuideOnly,
    showHDOnly: state.showHDOnly,
    showRecentOnly: state.showRecentOnly,
  };
}

export function saveFilterState(state: FilterState): void {
  localStorage.setItem(filtersKey(), JSON.stringify(pickFilterState(state)));
}

export function loadFavorites(): Set<string> {
  const value = readJson(favoritesKey());
  if (!Array.isArray(value)) return new Set();
  return new Set(value.filter((id): id is string => typeof id === 'string'));
}

export function saveFavorites(favorites: ReadonlySet<string>): void {
  localStorage.setItem(favoritesKey(), JSON.stringify([...favorites]));
}

export function setRecentsConnection(id: string | null): void {
  recentsConnectionId = id;
  recentsCache = null;
}

function isEntry(value: unknown): value is RecentlyWatchedEntry {
  return (
    !!value &&
    typeof value === 'object' &&
    typeof (value as RecentlyWatchedEntry).channelId === 'string' &&
    typeof (value as RecentlyWatchedEntry).timestamp === 'number'
  );
}

export function loadRecentlyWatched(): RecentlyWatchedEntry[] {
  if (recentsCache) return recentsCache;
  const value = readJson(recentsKey());
  // Entries of the wrong shape (null, numbers) are dropped rather than trusted.
  recentsCache = Array.isArray(value) ? value.filter(isEntry) : [];
  return recentsCache;
}

export function saveRecentlyWatched(list: RecentlyWatchedEntry[]): void {
  recentsCache = list;
  localStorage.setItem(recentsKey(), JSON.stringify(list));
}

export function addRecentlyWatched(channelId: string): void {
  const rest = loadRecentlyWatched().filter((e) => e.channelId !== channelId);
  const list = [{ channelId, timestamp: Date.now() }, ...rest].slice(0, MAX_RECENTLY_WATCHED);
  saveRecentlyWatched(list);
}

export function getRecentlyWatched(): RecentlyWatchedEntry[] {
  return loadRecentlyWatched();
}

export function getRecentChannelIds(): Set<string> {
  return new Set(loadRecentlyWatched().map((e) => e.channelId));
}
