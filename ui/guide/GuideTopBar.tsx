// The guide screen's top bar: filter bar, the four filter toggles and reset, the channel count,
// the guide status, search, fullscreen, the bell, help, settings and "Now".
import { memo, type ReactNode, type RefObject } from 'react';
import { NotificationBell } from '../alerts/NotificationBell';
import { useGuideStore } from '../guide-state/store';
import { EpgFilterBar } from './EpgFilterBar';
import { ClockIcon, EnterFullscreenIcon, ExitFullscreenIcon, GearIcon, SearchIcon, TvIcon } from '../components/icons';
import { hasActiveFilters } from './guideScreenModel';
import { useGuideFilters } from './useGuideFilters';

export interface GuideTopBarProps {
  epgStatus: string | null;
  isFullscreen: boolean;
  searchOpen: boolean;
  searchInputRef: RefObject<HTMLInputElement | null>;
  onOpenSearch(): void;
  onCloseSearch(): void;
  onToggleFullscreen(): void;
  onShowHelp(): void;
  onOpenSettings(tab?: string): void;
  onJumpNow(): void;
  onPlay?: (url: string, channelName: string, channelId: string) => void;
}

function Toggle({
  on,
  title,
  onClick,
  children,
}: {
  on: boolean;
  title: string;
  onClick(): void;
  children: ReactNode;
}) {
  return (
    <button type="button" className={'epg-fav-toggle' + (on ? ' active' : '')} title={title} onClick={onClick}>
      {children}
    </button>
  );
}

function GuideTopBarInner(props: GuideTopBarProps) {
  const groups = useGuideStore((s) => s.groups);
  const regionCategoryMap = useGuideStore((s) => s.regionCategoryMap);
  const filters = useGuideFilters();
  const { selectedRegion, selectedCategory, showFavoritesOnly, showRecentOnly, showWithGuideOnly, showHDOnly } =
    filters;
  const count = useGuideStore((s) => s.channels.length);
  const store = useGuideStore.getState();

  const reset = () => {
    const s = useGuideStore.getState();
    s.setSelectedRegion(null);
    s.setSelectedCategory(null);
    s.setShowFavoritesOnly(false);
    s.setShowRecentOnly(false);
    s.setShowWithGuideOnly(false);
    s.setShowHDOnly(false);
    s.setSearchQuery('');
    props.onCloseSearch();
  };
  const closeSearch = () => {
    useGuideStore.getState().setSearchQuery('');
    props.onCloseSearch();
  };
  const filtered = hasActiveFilters(filters);

  return (
    <div className="epg-top-bar">
      <div className="epg-top-bar-left">
        {groups.length > 0 && (
          <EpgFilterBar
            regionCategoryMap={regionCategoryMap}
            selectedRegion={selectedRegion}
            selectedCategory={selectedCategory}
            onSelectRegion={store.setSelectedRegion}
            onSelectCategory={store.setSelectedCategory}
          />
        )}
        <div className="epg-filter-group">
          <Toggle
            on={showFavoritesOnly}
            title="Show favorites only (V)"
            onClick={() => store.setShowFavoritesOnly(!showFavoritesOnly)}
          >
            {showFavoritesOnly ? '★' : '☆'} Favorites
          </Toggle>
          <Toggle
            on={showRecentOnly}
            title="Show recently watched channels"
            onClick={() => store.setShowRecentOnly(!showRecentOnly)}
          >
            <ClockIcon /> Recent
          </Toggle>
          <Toggle
            on={showWithGuideOnly}
            title="Show only channels with guide data (G)"
            onClick={() => store.setShowWithGuideOnly(!showWithGuideOnly)}
          >
            <TvIcon /> Guide
          </Toggle>
          <Toggle
            on={showHDOnly}
            title="Show only HD, FHD, UHD, 4K channels (H)"
            onClick={() => store.setShowHDOnly(!showHDOnly)}
          >
            HD+
          </Toggle>
        </div>
        {filtered && (
          <button type="button" className="epg-filter-clear" title="Reset all filters (R)" onClick={reset}>
            ✕ Reset
          </button>
        )}
        <span className="epg-channel-count">{count} channels</span>
      </div>
      <div className="epg-top-bar-right">
        {props.epgStatus && <span className="epg-status">{props.epgStatus}</span>}
        <div className={'epg-search' + (props.searchOpen ? ' open' : '')}>
          {props.searchOpen ? (
            <>
              <input
                ref={props.searchInputRef}
                className="epg-search-input"
                type="text"
                placeholder="Search channels..."
                autoFocus
                value={filters.searchQuery}
                onChange={(e) => useGuideStore.getState().setSearchQuery(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Escape') {
                    e.preventDefault();
                    closeSearch();
                  }
                }}
              />
              <button type="button" className="epg-search-clear" title="Close search" onClick={closeSearch}>
                ×
              </button>
            </>
          ) : (
            <button type="button" className="epg-top-btn" title="Search channels (Ctrl+F)" onClick={props.onOpenSearch}>
              <SearchIcon />
            </button>
          )}
        </div>
        <div className="epg-action-group">
          <button
            type="button"
            className="epg-top-btn"
            title="Toggle fullscreen (F)"
            onClick={props.onToggleFullscreen}
          >
            {props.isFullscreen ? <ExitFullscreenIcon /> : <EnterFullscreenIcon />}
          </button>
          <NotificationBell onPlay={props.onPlay} onOpenSettings={props.onOpenSettings} />
          <button type="button" className="epg-top-btn" title="Keyboard Shortcuts (?)" onClick={props.onShowHelp}>
            ?
          </button>
          <button type="button" className="epg-top-btn" title="Settings (S)" onClick={() => props.onOpenSettings()}>
            <GearIcon />
          </button>
        </div>
        <button type="button" className="epg-jump-now" title="Scroll to now (N)" onClick={props.onJumpNow}>
          Now
        </button>
      </div>
    </div>
  );
}

export const GuideTopBar = memo(GuideTopBarInner);
