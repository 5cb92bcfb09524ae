// The page of the ready state: top bar, the virtualised grid in its scroll container, the
// screen's timers and the overlays it hosts (programme detail, channel information, settings,
// shortcut help, quick tune). It stays mounted while the player covers it.
import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'react';
import { followKey, getFollows, getReminders, listReminders } from '../alerts/reminders';
import { onDocumentEvent } from '../platform/events';
import type { Channel } from '../catalogue/types';
import type { Program } from '../guide-data/types';
import { useGuideStore } from '../guide-state/store';
import { SettingsPage } from '../settings/SettingsPage';
import { type Density, getDensity, getRowHeight } from '../settings/theme';
import { ChannelInfoPanel } from './ChannelInfoPanel';
import { EpgChannelList } from './EpgChannelList';
import { EpgGrid } from './EpgGrid';
import { EpgNowIndicator } from './EpgNowIndicator';
import { EpgTimeHeader } from './EpgTimeHeader';
import { getFullscreenState, subscribeFullscreen, toggleFullscreen } from '../platform/fullscreen';
import { useGuideKeyboard } from './guideKeyboard';
import {
  AUTO_SCROLL_INTERVAL_MS,
  emptyStateFor,
  filterKey,
  hourOf,
  shouldAutoScroll,
  windowShiftPx,
} from './guideScreenModel';
import { GuideTopBar } from './GuideTopBar';
import { useGuideFilters } from './useGuideFilters';
import { KeyboardShortcutsOverlay } from './KeyboardShortcutsOverlay';
import { ProgramDetailPanel } from './ProgramDetailPanel';
import { QuickTuneOverlay } from '../components/QuickTuneOverlay';
import {
  CHANNEL_COLUMN_WIDTH,
  guideWindowEnd,
  guideWindowStart,
  TIME_HEADER_HEIGHT,
  timeToX,
  useNow,
  useVisibleTimeRange,
} from '../components/timeline';
import { useGuideScroll } from './useGuideScroll';

export type PlayCallback = (url: string, channelName: string, channelId: string) => void;

export interface GuideScreenProps {
  onSwitchAccount(id: string): void;
  onAddConnection(): void;
  onRemoveConnection(id: string): void;
  epgStatus: string | null;
  onPlay?: PlayCallback;
}

function EmptyState({ onShowAll }: { onShowAll(): void }) {
  const epgLoaded = useGuideStore((s) => s.epgLoaded);
  const showWithGuideOnly = useGuideStore((s) => s.showWithGuideOnly);
  const showFavoritesOnly = useGuideStore((s) => s.showFavoritesOnly);
  const state = emptyStateFor({ epgLoaded, showWithGuideOnly, showFavoritesOnly });
  return (
    <div className="epg-empty-state">
      <div className="epg-empty-icon">{state.icon}</div>
      <h3>{state.heading}</h3>
      <p>{state.text}</p>
      {state.showAllAction && (
        <button type="button" className="epg-empty-action" onClick={onShowAll}>
          Show All Channels
        </button>
      )}
    </div>
  );
}

export function GuideScreen({
  onSwitchAccount,
  onAddConnection,
  onRemoveConnection,
  epgStatus,
  onPlay,
}: GuideScreenProps) {
  const now = useNow(60_000);
  const [isFullscreen, setIsFullscreen] = useState(getFullscreenState);
  const [infoChannel, setInfoChannel] = useState<Channel | null>(null);
  // `request` counts the openings asked for, so that asking again while open moves the tab.
  const [settings, setSettings] = useState<{ open: boolean; tab?: string; request: number }>({
    open: false,
    request: 0,
  });
  const [helpOpen, setHelpOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [quickTuneOpen, setQuickTuneOpen] = useState(false);
  const [density, setDensityState] = useState<Density>(getDensity);
  const [indicatorVersion, bumpIndicators] = useReducer((v: number) => v + 1, 0);
  const [, render] = useReducer((v: number) => v + 1, 0);
  const lastScrollTime = useRef(0);
  const frame = useRef(0);
  const containerRef = useRef<HTMLDivElement | null>(null);
  const searchInputRef = useRef<HTMLInputElement | null>(null);
  const searchFocusTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const onPlayRef = useRef(onPlay);
  onPlayRef.current = onPlay;

  const channels = useGuideStore((s) => s.channels);
  const programsByChannel = useGuideStore((s) => s.programsByChannel);
  const selectedProgram = useGuideStore((s) => s.selectedProgram);
  const selectedChannel = useGuideStore((s) => s.selectedChannel);
  const focusedChannelIndex = useGuideStore((s) => s.focusedChannelIndex);
  const focusedProgramId = useGuideStore((s) => s.focusedProgramId);
  const favorites = useGuideStore((s) => s.favorites);
  const filters = useGuideFilters();
  const { selectProgram, setFocus, toggleFavorite, setShowFavoritesOnly } = useGuideStore.getState();

  const rowHeight = getRowHeight();
  const hour = hourOf(now);
  // The window moves once an hour, not at each clock tick.
  const [windowStart, windowEnd] = useMemo(() => [guideWindowStart(now), guideWindowEnd(now)], [hour]);
  const totalWidth = timeToX(windowEnd, windowStart);
  const totalHeight = channels.length * rowHeight;

  // Stored marks are read again each minute or after a change of them; reading writes nothing.
  const reminderKeys = useMemo(() => new Set(listReminders().map((r) => r.id)), [now, indicatorVersion]);
  // Reminders that ended an hour ago leave storage each minute, after the render.
  useEffect(() => void getReminders(), [now]);
  const followedKeys = useMemo(
    () => new Set(getFollows().map((f) => followKey(f.title, f.channelId))),
    [now, indicatorVersion],
  );

  const key = filterKey({ ...filters, density });

  const { visibleRangeRef, updateVisibleRange } = useVisibleTimeRange(containerRef, windowStart, render);
  const { scrollToNow } = useGuideScroll(containerRef, windowStart);

  const virtualizer = useVirtualizer({
    count: channels.length,
    getScrollElement: () => containerRef.current,
    estimateSize: () => rowHeight,
    overscan: 5,
    paddingStart: TIME_HEADER_HEIGHT,
  });
  useEffect(() => {
    virtualizer.measure();
  }, [density, virtualizer]);
  const virtualRows = virtualizer.getVirtualItems();
  const totalSize = virtualizer.getTotalSize();

  // The start-up benchmark splits the connect road's last step into rendering and drawing here.
  useLayoutEffect(() => {
    performance.mark('velmora-guide-committed');
  }, []);

  // The hourly window move keeps the same times in view.
  const shownStart = useRef(windowStart);
  useLayoutEffect(() => {
    const previous = shownStart.current;
    shownStart.current = windowStart;
    const el = containerRef.current;
    if (previous !== windowStart && el) el.scrollLeft += windowShiftPx(previous, windowStart);
  }, [windowStart]);

  // A new filter key (and the first mount): top of the list, the current time in view.
  const hasChannels = channels.length > 0;
  useLayoutEffect(() => {
    const el = containerRef.current;
    if (el) el.scrollTop = 0;
    if (!hasChannels) return;
    queueMicrotask(() => {
      scrollToNow(false);
      updateVisibleRange();
      render();
    });
    // Only a new filter key (a fresh scroll container) scrolls back to now.
  }, [key]);

  const onScroll = useCallback(() => {
    lastScrollTime.current = Date.now();
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      // Rows follow a vertical scroll through the virtualiser on their own; the screen renders
      // here only when the visible time range moved.
      if (updateVisibleRange()) render();
    });
  }, [updateVisibleRange]);
  useEffect(
    () => () => {
      cancelAnimationFrame(frame.current);
      clearTimeout(searchFocusTimer.current);
    },
    [],
  );

  // The view follows the clock every five minutes unless the user is looking at the past.
  useEffect(() => {
    const timer = setInterval(() => {
      const el = containerRef.current;
      if (!el) return;
      const input = {
        now: Date.now(),
        lastScrollTime: lastScrollTime.current,
        windowStart,
        scrollLeft: el.scrollLeft,
        clientWidth: el.clientWidth,
      };
      if (shouldAutoScroll(input)) scrollToNow(true);
    }, AUTO_SCROLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [windowStart, scrollToNow]);

  useEffect(() => {
    setIsFullscreen(getFullscreenState());
    return subscribeFullscreen((on: boolean) => setIsFullscreen(on));
  }, []);

  const openSettings = useCallback(
    (tab?: string) => setSettings((s) => ({ open: true, tab: tab || undefined, request: s.request + 1 })),
    [],
  );
  useEffect(() => onDocumentEvent('velmora-open-settings', (detail) => openSettings(detail?.tab)), [openSettings]);

  const openSearch = useCallback(() => {
    setSearchOpen(true);
    // The input exists only after the render that opens the box.
    clearTimeout(searchFocusTimer.current);
    searchFocusTimer.current = setTimeout(() => searchInputRef.current?.focus(), 0);
  }, []);
  const closeSearch = useCallback(() => setSearchOpen(false), []);
  const onToggleFullscreen = useCallback(() => void toggleFullscreen(), []);
  const onJumpNow = useCallback(() => scrollToNow(true), [scrollToNow]);
  const onShowHelp = useCallback(() => setHelpOpen(true), []);
  const playChannel = useCallback((channel: Channel) => {
    const play = onPlayRef.current;
    if (play && channel.streamUrl) play(channel.streamUrl, channel.name, channel.id);
  }, []);
  const onProgramSelect = useCallback(
    (program: Program, channel: Channel) => selectProgram(program, channel),
    [selectProgram],
  );
  const onProgramFocus = useCallback((index: number, programId: string) => setFocus(index, programId), [setFocus]);
  const onQuickTuneSelect = useCallback(
    (channel: Channel) => {
      setQuickTuneOpen(false);
      playChannel(channel);
    },
    [playChannel],
  );
  const closeQuickTune = useCallback(() => setQuickTuneOpen(false), []);

  useGuideKeyboard(
    now,
    scrollToNow,
    containerRef,
    windowStart,
    {
      onOpenSearch: openSearch,
      onQuickTune: () => setQuickTuneOpen(true),
      onOpenSettings: () => openSettings(),
      onToggleFullscreen,
      onChannelInfo: () => {
        const s = useGuideStore.getState();
        const channel = s.channels[s.focusedChannelIndex];
        if (s.focusedChannelIndex >= 0 && channel) setInfoChannel(channel);
      },
      onShowShortcuts: onShowHelp,
    },
    rowHeight,
  );

  const range = visibleRangeRef.current;
  const canPlay = (channel: Channel | null) => Boolean(onPlay && channel?.streamUrl);

  return (
    <div className="epg-wrapper">
      <GuideTopBar
        epgStatus={epgStatus}
        isFullscreen={isFullscreen}
        searchOpen={searchOpen}
        searchInputRef={searchInputRef}
        onOpenSearch={openSearch}
        onCloseSearch={closeSearch}
        onToggleFullscreen={onToggleFullscreen}
        onShowHelp={onShowHelp}
        onOpenSettings={openSettings}
        onJumpNow={onJumpNow}
        onPlay={onPlay}
      />
      <div className="epg-scroll-container" key={key} ref={containerRef} onScroll={onScroll}>
        {channels.length === 0 ? (
          <EmptyState onShowAll={() => setShowFavoritesOnly(false)} />
        ) : (
          <div
            className="epg-content"
            style={{ width: totalWidth + CHANNEL_COLUMN_WIDTH, height: totalSize, position: 'relative' }}
          >
            <EpgTimeHeader epochStart={windowStart} epochEnd={windowEnd} totalWidth={totalWidth} />
            <EpgChannelList
              channels={channels}
              virtualRows={virtualRows}
              totalHeight={totalHeight}
              focusedChannelIndex={focusedChannelIndex}
              favorites={favorites}
              onToggleFavorite={toggleFavorite}
              onChannelClick={setInfoChannel}
            />
            <EpgGrid
              channels={channels}
              programsByChannel={programsByChannel}
              epochStart={windowStart}
              totalWidth={totalWidth}
              totalHeight={totalHeight}
              virtualRows={virtualRows}
              visibleStart={range.startTime}
              visibleEnd={range.endTime}
              now={now}
              focusedProgramId={focusedProgramId}
              focusedChannelIndex={focusedChannelIndex}
              onProgramSelect={onProgramSelect}
              onProgramFocus={onProgramFocus}
              onPlayChannel={playChannel}
              reminderKeys={reminderKeys}
              followedKeys={followedKeys}
            />
            <EpgNowIndicator epochStart={windowStart} now={now} totalHeight={totalSize} />
          </div>
        )}
      </div>
      {selectedProgram && selectedChannel && (
        <ProgramDetailPanel
          program={selectedProgram}
          channel={selectedChannel}
          now={now}
          onClose={() => selectProgram(null)}
          onPlay={
            canPlay(selectedChannel)
              ? () => {
                  playChannel(selectedChannel);
                  selectProgram(null);
                }
              : undefined
          }
          isFavorite={favorites.has(selectedChannel.id)}
          onToggleFavorite={() => toggleFavorite(selectedChannel.id)}
          onChannelInfo={() => {
            setInfoChannel(selectedChannel);
            selectProgram(null);
          }}
          onIndicatorsChanged={bumpIndicators}
        />
      )}
      {infoChannel && (
        <ChannelInfoPanel
          channel={infoChannel}
          programsByChannel={programsByChannel}
          now={now}
          onClose={() => setInfoChannel(null)}
          onPlay={
            canPlay(infoChannel)
              ? () => {
                  playChannel(infoChannel);
                  setInfoChannel(null);
                }
              : undefined
          }
          isFavorite={favorites.has(infoChannel.id)}
          onToggleFavorite={() => toggleFavorite(infoChannel.id)}
        />
      )}
      {settings.open && (
        <SettingsPage
          onClose={() => setSettings((s) => ({ open: false, request: s.request }))}
          onDensityChange={setDensityState}
          onSwitchAccount={onSwitchAccount}
          onAddConnection={onAddConnection}
          onRemoveConnection={onRemoveConnection}
          defaultTab={settings.tab}
          tabRequest={settings.request}
        />
      )}
      {helpOpen && <KeyboardShortcutsOverlay onClose={() => setHelpOpen(false)} />}
      <QuickTuneOverlay visible={quickTuneOpen} onChannelSelect={onQuickTuneSelect} onClose={closeQuickTune} />
    </div>
  );
}
