// The guide's filters from the store, redrawing only when one of them changes.
import { useShallow } from 'zustand/react/shallow';
import { pickFilterState } from '../guide-state/persist';
import { useGuideStore } from '../guide-state/store';
import type { GuideFilters } from './guideScreenModel';

export function useGuideFilters(): GuideFilters {
  return useGuideStore(useShallow((s) => ({ ...pickFilterState(s), searchQuery: s.searchQuery })));
}
