// A small host for the guide grid, laid out as the guide screen lays it out: the scroll
// container, the virtualised rows, one render per animation frame while scrolling, the
// keyboard map, the key sets and the two panels.
import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { followKey, getFollows, getReminders } from '../../../ui/alerts/reminders';
import type { Channel } from '../../../ui/catalogue/types';
import { ChannelInfoPanel } from '../../../ui/guide/ChannelInfoPanel';
import { EpgChannelList } from '../../../ui/guide/EpgChannelList';
import { EpgFilterBar } from '../../../ui/guide/EpgFilterBar';
import { EpgGrid } from '../../../ui/guide/EpgGrid';
import { EpgNowIndicator } from '../../../ui/guide/EpgNowIndicator';
import { EpgTimeHeader } from '../../../ui/guide/EpgTimeHeader';
import { useGuideKeyboard } from '../../../ui/guide/guideKeyboard';
import { ProgramDetailPanel } from '../../../ui/guide/ProgramDetailPanel';
import {
  CHANNEL_COLUMN_WIDTH,
  guideWindowEnd,
  guideWindowStart,
  timeToX,
  useNow,
  useVisibleTimeRange,
} from '../../../ui/guide/timeline';
import { useGuideScroll } from '../../../ui/guide/useGuideScroll';
import { useGuideStore } from '../../../ui/guide-state/store';

export interface HostEvents {
  played: string[];
  opened: string[];
}

export function GridHost({ rowHeight, events }: { rowHeight: number; events: HostEvents }) {
  const channels = useGuideStore((s) => s.channels);
  const programsByChannel = useGuideStore((s) => s.programsByChannel);
  const focusedChannelIndex = useGuideStore((s) => s.focusedChannelIndex);
  const focusedProgramId = useGuideStore((s) => s.focusedProgramId);
  const favorites = useGuideStore((s) => s.favorites);
  const selectedProgram = useGuideStore((s) => s.selectedProgram);
  const selectedChannel = useGuideStore((s) => s.selectedChannel);
  const regionCategoryMap = useGuideStore((s) => s.regionCategoryMap);
  const selectedRegion = useGuideStore((s) => s.selectedRegion);
  const selectedCategory = useGuideStore((s) => s.selectedCategory);
  const groups = useGuideStore((s) => s.groups);
  const { toggleFavorite, selectProgram, setFocus, setSelectedRegion, setSelectedCategory } = useGuideStore.getState();

  const now = useNow();
  const hour = Math.floor(now / 3_600_000);
  const windowStart = useMemo(() => guideWindowStart(now), [hour]); // eslint-disable-line react-hooks/exhaustive-deps
  const windowEnd = useMemo(() => guideWindowEnd(now), [hour]); // eslint-disable-line react-hooks/exhaustive-deps
  const totalWidth = timeToX(windowEnd, windowStart);

  const containerRef = useRef<HTMLDivElement>(null);
  const [, render] = useReducer((n: number) => n + 1, 0);
  const { visibleRangeRef, updateVisibleRange } = useVisibleTimeRange(containerRef, windowStart, render);
  const { scrollToNow } = useGuideScroll(containerRef, windowStart);
  const virtualizer = useVirtualizer({
    count: channels.length,
    getScrollElement: () => containerRef.current,
    estimateSize: () => rowHeight,
    overscan: 5,
    paddingStart: 40,
  });

  const frame = useRef(0);
  const onScroll = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      updateVisibleRange();
      render();
    });
  }, [updateVisibleRange]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const nonEmpty = channels.length > 0;
  useEffect(() => {
    if (!nonEmpty) return;
    queueMicrotask(() => {
      scrollToNow(false);
      updateVisibleRange();
      render();
    });
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const [version, setVersion] = useState(0);
  const reminderKeys = useMemo(() => new Set(getReminders().map((r) => r.id)), [now, version]); // eslint-disable-line react-hooks/exhaustive-deps
  const followedKeys = useMemo(() => new Set(getFollows().map((f) => followKey(f.title, f.channelId))), [now, version]); // eslint-disable-line react-hooks/exhaustive-deps

  const [infoChannel, setInfoChannel] = useState<Channel | null>(null);
  const onPlayChannel = useCallback(
    (c: Channel) => {
      if (c.streamUrl) events.played.push(c.id);
    },
    [events],
  );
  const onChannelClick = useCallback((c: Channel) => setInfoChannel(c), []);

  useGuideKeyboard(
    now,
    scrollToNow,
    containerRef,
    windowStart,
    {
      onChannelInfo: () => {
        const s = useGuideStore.getState();
        const c = s.channels[s.focusedChannelIndex];
        if (c) setInfoChannel(c);
      },
      onOpenSettings: () => events.opened.push('settings'),
      onQuickTune: () => events.opened.push('quickTune'),
      onOpenSearch: () => events.opened.push('search'),
      onShowShortcuts: () => events.opened.push('shortcuts'),
      onToggleFullscreen: () => events.opened.push('fullscreen'),
    },
    rowHeight,
  );

  const range = visibleRangeRef.current;
  const virtualRows = virtualizer.getVirtualItems();
  const totalSize = virtualizer.getTotalSize();
  return (
    <div style={{ display: 'flex', flexDirection: 'column', width: '100%', height: '100%' }}>
      <div className="host-bar" style={{ flex: 'none', padding: 6 }}>
        {groups.length > 0 ? (
          <EpgFilterBar
            regionCategoryMap={regionCategoryMap}
            selectedRegion={selectedRegion}
            selectedCategory={selectedCategory}
            onSelectRegion={setSelectedRegion}
            onSelectCategory={setSelectedCategory}
          />
        ) : null}
      </div>
      <div
        className="epg-scroll-container"
        ref={containerRef}
        onScroll={onScroll}
        style={{ flex: '1 1 auto', minHeight: 0, overflow: 'auto', position: 'relative' }}
      >
        <div style={{ position: 'relative', width: totalWidth + CHANNEL_COLUMN_WIDTH, height: totalSize }}>
          <EpgTimeHeader epochStart={windowStart} epochEnd={windowEnd} totalWidth={totalWidth} />
          <EpgChannelList
            channels={channels}
            virtualRows={virtualRows}
            totalHeight={channels.length * rowHeight}
            focusedChannelIndex={focusedChannelIndex}
            favorites={favorites}
            onToggleFavorite={toggleFavorite}
            onChannelClick={onChannelClick}
          />
          <EpgGrid
            channels={channels}
            programsByChannel={programsByChannel}
            epochStart={windowStart}
            totalWidth={totalWidth}
            totalHeight={channels.length * rowHeight}
            virtualRows={virtualRows}
            visibleStart={range.startTime}
            visibleEnd={range.endTime}
            now={now}
            focusedProgramId={focusedProgramId}
            focusedChannelIndex={focusedChannelIndex}
            onProgramSelect={selectProgram}
            onProgramFocus={setFocus}
            onPlayChannel={onPlayChannel}
            reminderKeys={reminderKeys}
            followedKeys={followedKeys}
          />
          <EpgNowIndicator epochStart={windowStart} now={now} totalHeight={totalSize} />
        </div>
      </div>
      {selectedProgram && selectedChannel ? (
        <ProgramDetailPanel
          program={selectedProgram}
          channel={selectedChannel}
          now={now}
          onClose={() => selectProgram(null)}
          onPlay={
            selectedChannel.streamUrl
              ? () => {
                  events.played.push(selectedChannel.id);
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
          onIndicatorsChanged={() => setVersion((v) => v + 1)}
        />
      ) : null}
      {infoChannel ? (
        <ChannelInfoPanel
          channel={infoChannel}
          programsByChannel={programsByChannel}
          now={now}
          onClose={() => setInfoChannel(null)}
          onPlay={
            infoChannel.streamUrl
              ? () => {
                  events.played.push(infoChannel.id);
                  setInfoChannel(null);
                }
              : undefined
          }
          isFavorite={favorites.has(infoChannel.id)}
          onToggleFavorite={() => toggleFavorite(infoChannel.id)}
        />
      ) : null}
    </div>
  );
}
