// The guide screen's decisions that need no drawing: the filter key that remounts the grid,
// which empty state shows, the hourly window move and when the view follows the clock.
import type { FilterState } from '../guide-state/persist';
import type { Density } from '../settings/theme';
import { timeToX } from '../components/timeline';

export const AUTO_SCROLL_INTERVAL_MS = 300_000;
/** A scroll within this long ago keeps the automatic scroll to now away. */
export const RECENT_SCROLL_MS = 60_000;
/** How far outside the visible part the current time may lie and still be followed. */
export const FOLLOW_MARGIN_PX = 200;

/** What the user has narrowed the guide to: the stored filters and the search text. */
export interface GuideFilters extends FilterState {
  searchQuery: string;
}

export interface FilterKeyInput extends GuideFilters {
  density: Density;
}

/** Eight parts joined by hyphens; a new key gives the grid a fresh scroll container. */
export function filterKey(f: FilterKeyInput): string {
  return [
    f.selectedRegion ?? 'all',
    f.selectedCategory ?? 'all',
    f.showFavoritesOnly ? 'fav' : 'all',
    f.showRecentOnly ? 'recent' : 'all',
    f.showWithGuideOnly ? 'guide' : 'all',
    f.showHDOnly ? 'hd' : 'all',
    f.searchQuery,
    f.density,
  ].join('-');
}

export interface EmptyState {
  icon: string;
  heading: string;
  text: string;
  /** "Show All Channels" turns favourites only off. */
  showAllAction: boolean;
}

export function emptyStateFor(f: {
  epgLoaded: boolean;
  showWithGuideOnly: boolean;
  showFavoritesOnly: boolean;
}): EmptyState {
  if (!f.epgLoaded && (f.showWithGuideOnly || f.showFavoritesOnly)) {
    return {
      icon: '⏳',
      heading: 'Loading Guide Data...',
      text: 'Channels will appear once the program guide finishes loading.',
      showAllAction: false,
    };
  }
  if (f.showFavoritesOnly) {
    return {
      icon: '☆',
      heading: 'No Favorites Yet',
      text: 'Click the ★ star next to a channel to add it to your favorites.',
      showAllAction: true,
    };
  }
  return {
    icon: '📺',
    heading: 'No Channels Found',
    text: 'Try selecting a different region or category.',
    showAllAction: false,
  };
}

/** Whether the reset button shows: a region, any of the four flags, or search text. */
export function hasActiveFilters(f: Omit<GuideFilters, 'selectedCategory'>): boolean {
  return (
    f.selectedRegion !== null ||
    f.showFavoritesOnly ||
    f.showRecentOnly ||
    f.showWithGuideOnly ||
    f.showHDOnly ||
    f.searchQuery !== ''
  );
}

/** The hour the window is anchored to; the window bounds change only when it changes. */
export function hourOf(now: number): number {
  return Math.floor(now / 3_600_000);
}

/** How far the view moves when the window start moves, so that the same times stay in view. */
export function windowShiftPx(previousStart: number, newStart: number): number {
  return ((previousStart - newStart) / 60_000) * 4;
}

export interface AutoScrollInput {
  now: number;
  lastScrollTime: number;
  windowStart: number;
  scrollLeft: number;
  clientWidth: number;
}

/** Follow the clock while the view shows the present or the future, not while it shows the past. */
export function shouldAutoScroll(i: AutoScrollInput): boolean {
  if (i.now - i.lastScrollTime < RECENT_SCROLL_MS) return false;
  const x = timeToX(i.now, i.windowStart);
  const left = i.scrollLeft;
  const right = left + i.clientWidth;
  return (x >= left - FOLLOW_MARGIN_PX && x <= right + FOLLOW_MARGIN_PX) || x < left;
}
