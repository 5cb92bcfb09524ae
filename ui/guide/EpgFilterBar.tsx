// The two-step region and category drop-down at the left of the guide's top bar.
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { displayGroupName, getRegion, groupLabel, OTHER_REGION, REGIONS } from '../catalogue/channel';
import type { Region } from '../catalogue/types';

export interface EpgFilterBarProps {
  regionCategoryMap: ReadonlyMap<string, readonly string[]>;
  selectedRegion: string | null;
  selectedCategory: string | null;
  onSelectRegion: (region: string | null) => void;
  onSelectCategory: (category: string | null) => void;
}

/** The region table's rows present in the map, in table order, then "Other" when present. */
export function regionCards(map: ReadonlyMap<string, readonly string[]>): Region[] {
  const cards = REGIONS.filter((r) => map.has(r.id));
  if (map.has('other')) cards.push(OTHER_REGION);
  return cards;
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** A region's groups in code-unit order, narrowed to those whose label holds the search text. */
export function categoryItems(map: ReadonlyMap<string, readonly string[]>, region: string, search: string): string[] {
  const groups = [...(map.get(region) ?? [])].sort(byCodeUnits);
  if (!search) return groups;
  const needle = search.toLowerCase();
  return groups.filter((g) => groupLabel(g).toLowerCase().includes(needle));
}

export function filterButtonLabel(selectedRegion: string | null, selectedCategory: string | null): string {
  if (!selectedRegion) return 'All Channels';
  const name = getRegion(selectedRegion).name;
  return selectedCategory ? `${name} › ${displayGroupName(selectedCategory)}` : `${name} (all)`;
}

function EpgFilterBarInner({
  regionCategoryMap,
  selectedRegion,
  selectedCategory,
  onSelectRegion,
  onSelectCategory,
}: EpgFilterBarProps) {
  const [open, setOpen] = useState(false);
  const [browsed, setBrowsed] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const rootRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const browsedRef = useRef(browsed);
  browsedRef.current = browsed;

  const cards = useMemo(() => regionCards(regionCategoryMap), [regionCategoryMap]);
  const items = useMemo(
    () => (browsed ? categoryItems(regionCategoryMap, browsed, search) : []),
    [regionCategoryMap, browsed, search],
  );

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (event: MouseEvent) => {
      if (rootRef.current && event.target instanceof Node && !rootRef.current.contains(event.target)) setOpen(false);
    };
    // Escape steps back; the guide's own key map sees the event too.
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      if (browsedRef.current) {
        setBrowsed(null);
        setSearch('');
      } else setOpen(false);
    };
    document.addEventListener('mousedown', onMouseDown);
    window.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('mousedown', onMouseDown);
      window.removeEventListener('keydown', onKeyDown);
    };
  }, [open]);

  useEffect(() => {
    if (open && browsed) searchRef.current?.focus();
  }, [open, browsed]);

  const select = (region: string | null, category: string | null) => {
    onSelectRegion(region);
    onSelectCategory(category);
    setOpen(false);
    setBrowsed(null);
    setSearch('');
  };
  const toggle = () => {
    setOpen((o) => !o);
    setBrowsed(null);
    setSearch('');
  };
  const browsedName = browsed ? (cards.find((r) => r.id === browsed) ?? getRegion(browsed)).name : '';

  return (
    <div className="epg-filter-bar" ref={rootRef}>
      <button type="button" className="epg-filter-toggle" onClick={toggle}>
        <span className="epg-filter-icon">☰</span>
        <span className="epg-filter-label">{filterButtonLabel(selectedRegion, selectedCategory)}</span>
        <span className="epg-filter-caret">{open ? '▲' : '▼'}</span>
      </button>
      {open ? (
        <div className="epg-filter-dropdown">
          {browsed === null ? (
            <>
              <div className="epg-filter-dropdown-header">
                <span className="epg-filter-dropdown-title">Select Region</span>
              </div>
              <div className="epg-filter-regions">
                <button
                  type="button"
                  className={selectedRegion ? 'epg-filter-region-card' : 'epg-filter-region-card active'}
                  onClick={() => select(null, null)}
                >
                  <span className="epg-filter-region-name">All Channels</span>
                </button>
                {cards.map((region) => (
                  <button
                    key={region.id}
                    type="button"
                    className={
                      region.id === selectedRegion ? 'epg-filter-region-card active' : 'epg-filter-region-card'
                    }
                    onClick={() => {
                      setBrowsed(region.id);
                      setSearch('');
                    }}
                  >
                    <span className="epg-filter-region-name">{region.name}</span>
                    <span className="epg-filter-region-count">
                      {(regionCategoryMap.get(region.id)?.length ?? 0) + ' categories'}
                    </span>
                  </button>
                ))}
              </div>
            </>
          ) : (
            <>
              <div className="epg-filter-dropdown-header">
                <button
                  type="button"
                  className="epg-filter-back"
                  onClick={() => {
                    setBrowsed(null);
                    setSearch('');
                  }}
                >
                  ← Back
                </button>
                <span className="epg-filter-dropdown-title">{browsedName}</span>
              </div>
              <div className="epg-filter-search-wrap">
                <input
                  ref={searchRef}
                  className="epg-filter-search"
                  type="text"
                  placeholder="Search categories..."
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                />
              </div>
              <div className="epg-filter-categories">
                <button
                  type="button"
                  className={
                    selectedRegion === browsed && !selectedCategory
                      ? 'epg-filter-category-item active'
                      : 'epg-filter-category-item'
                  }
                  onClick={() => select(browsed, null)}
                >
                  {'All ' + browsedName}
                </button>
                {items.map((group) => (
                  <button
                    key={group}
                    type="button"
                    className={
                      group === selectedCategory ? 'epg-filter-category-item active' : 'epg-filter-category-item'
                    }
                    onClick={() => select(browsed, group)}
                  >
                    {displayGroupName(group)}
                  </button>
                ))}
                {items.length === 0 && search !== '' ? (
                  <div className="epg-filter-no-results">No matching categories</div>
                ) : null}
              </div>
            </>
          )}
        </div>
      ) : null}
    </div>
  );
}

export const EpgFilterBar = memo(EpgFilterBarInner);
