import { describe, expect, test } from 'vitest';
import {
  emptyStateFor,
  filterKey,
  hasActiveFilters,
  hourOf,
  shouldAutoScroll,
  windowShiftPx,
} from './guideScreenModel';
import { guideWindowStart, timeToX } from '../components/timeline';

const none = {
  selectedRegion: null,
  selectedCategory: null,
  showFavoritesOnly: false,
  showRecentOnly: false,
  showWithGuideOnly: false,
  showHDOnly: false,
  searchQuery: '',
  density: 'comfortable' as const,
};

describe('filter key', () => {
  test.each([
    [{}, 'all-all-all-all-all-all--comfortable'],
    [
      { selectedRegion: 'uk', selectedCategory: 'UK: News', showFavoritesOnly: true },
      'uk-UK: News-fav-all-all-all--comfortable',
    ],
    [
      {
        showRecentOnly: true,
        showWithGuideOnly: true,
        showHDOnly: true,
        searchQuery: 'bb c',
        density: 'compact' as const,
      },
      'all-all-all-recent-guide-hd-bb c-compact',
    ],
  ])('%j gives %s', (over, key) => {
    expect(filterKey({ ...none, ...over })).toBe(key);
  });
});

describe('empty states and reset', () => {
  test.each([
    [{ epgLoaded: false, showWithGuideOnly: true, showFavoritesOnly: false }, 'Loading Guide Data...', false],
    [{ epgLoaded: false, showWithGuideOnly: false, showFavoritesOnly: true }, 'Loading Guide Data...', false],
    [{ epgLoaded: true, showWithGuideOnly: false, showFavoritesOnly: true }, 'No Favorites Yet', true],
    [{ epgLoaded: false, showWithGuideOnly: false, showFavoritesOnly: false }, 'No Channels Found', false],
  ])('%j shows %s', (input, heading, action) => {
    expect(emptyStateFor(input)).toMatchObject({ heading, showAllAction: action });
  });

  test('reset shows for any one flag, a region or search text, not for a category alone', () => {
    expect(hasActiveFilters(none)).toBe(false);
    for (const over of [
      { showRecentOnly: true },
      { selectedRegion: 'uk' },
      { searchQuery: ' ' },
      { showHDOnly: true },
    ]) {
      expect(hasActiveFilters({ ...none, ...over })).toBe(true);
    }
  });
});

describe('window move and following the clock', () => {
  test('a window one hour later moves the view 240 px left', () => {
    const now = Date.UTC(2026, 11, 16, 14, 59, 30);
    const later = now + 60_000;
    expect(hourOf(later)).toBe(hourOf(now) + 1);
    expect(windowShiftPx(guideWindowStart(now), guideWindowStart(later))).toBe(-240);
  });

  const windowStart = Date.UTC(2026, 11, 16, 8);
  const now = windowStart + 6 * 3_600_000 + 37 * 60_000;
  const x = timeToX(now, windowStart);
  test.each([
    ['scrolled within the last minute', { lastScrollTime: now - 59_999, scrollLeft: x - 100 }, false],
    ['now in view', { scrollLeft: x - 100 }, true],
    ['now just right of the view', { scrollLeft: x - 1000 - 200 }, true],
    ['only the future in view', { scrollLeft: x + 5000 }, true],
    ['only the past, more than 200 px back', { scrollLeft: x - 1000 - 201 }, false],
  ])('%s: %s', (_what, over, follow) => {
    expect(shouldAutoScroll({ now, lastScrollTime: 0, windowStart, clientWidth: 1000, ...over })).toBe(follow);
  });
});
