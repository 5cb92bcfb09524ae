// The guide's filters from the store, redrawing only when one of them changes.
import { useShallow } from 'zustand/react/shallow';
import { useGuideStore } from '../guide-state/store';
import type { GuideFilters } from './guideScreenModel';

export function useGuideFilters(): GuideFilters {
  return useGuideStore(
    useShallow((s) => ({
      selectedRegion: s.selectedRegion,
      selectedCategory: s.selectedCategory,
      showFavoritesOnly: s.showFavoritesOnly,
      showRecentOnly: s.showRecentOnly,
      showWithGuideOnly: s.showWithGuideOnly,
      showHDOnly: s.showHDOnly,
      searchQuery: s.searchQuery,
    })),
  );
}
