// Quick tune: a search box that jumps to a channel by typing part of its name. The guide
// screen and the player screen each mount one; the host plays what is picked.
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { displayChannelName } from '../catalogue/channel';
import { findBinding, type KeyBinding } from '../platform/keyBindings';
import type { Channel } from '../catalogue/types';
import { getRecentChannelIds, getRecentlyWatched } from '../guide-state/persist';
import { useGuideStore } from '../guide-state/store';
import { airingProgram, channelPrograms } from '../guide-data/programs';
import { LazyImage } from './LazyImage';
import { useBackdropClose } from './modal';
import { quickTuneResults } from './quickTuneSearch';
import { uniqueKeys } from './uniqueKeys';

/** The box's keys; every other key is the input's. The keys it takes go no further. */
export const QUICK_TUNE_KEYS: readonly KeyBinding<'open', 'next' | 'previous' | 'play' | 'close'>[] = [
  { key: ['ArrowDown'], when: 'open', action: 'next' },
  { key: ['ArrowUp'], when: 'open', action: 'previous' },
  { key: ['Enter'], when: 'open', action: 'play' },
  { key: ['Escape'], when: 'open', action: 'close' },
];

export interface QuickTuneOverlayProps {
  visible: boolean;
  onChannelSelect: (channel: Channel) => void;
  onClose: () => void;
}

function QuickTuneOverlayImpl({ visible, onChannelSelect, onClose }: QuickTuneOverlayProps) {
  const allChannels = useGuideStore((s) => s.allChannels);
  const favorites = useGuideStore((s) => s.favorites);
  const programsByChannel = useGuideStore((s) => s.programsByChannel);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const focusTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (!visible) return;
    setQuery('');
    setSelected(0);
    focusTimer.current = setTimeout(() => {
      focusTimer.current = null;
      inputRef.current?.focus();
    }, 0);
    return () => {
      if (focusTimer.current !== null) clearTimeout(focusTimer.current);
      focusTimer.current = null;
    };
  }, [visible]);

  const results = useMemo(
    () =>
      visible
        ? quickTuneResults({
            allChannels,
            favorites,
            recentlyWatched: getRecentlyWatched(),
            recentIds: getRecentChannelIds(),
            query,
          })
        : [],
    [allChannels, favorites, query, visible],
  );

  // The selection never points past the list.
  useEffect(() => {
    setSelected((s) => (s > results.length - 1 ? Math.max(0, results.length - 1) : s));
  }, [results.length]);

  useEffect(() => {
    const item = listRef.current?.children[selected] as HTMLElement | undefined;
    item?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  const backdrop = useBackdropClose(onClose);

  if (!visible) return null;

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const binding = findBinding(QUICK_TUNE_KEYS, e.key);
    if (!binding) return;
    if (binding.action === 'next') setSelected((s) => Math.min(s + 1, Math.max(0, results.length - 1)));
    else if (binding.action === 'previous') setSelected((s) => Math.max(0, s - 1));
    else if (binding.action === 'play') {
      if (results[selected]) onChannelSelect(results[selected]);
    } else onClose();
    e.preventDefault();
    e.stopPropagation();
  };

  const blank = query.trim() === '';
  // A provider may list one stream twice: its rows share the channel id.
  const keys = uniqueKeys(results.map((c) => c.id));
  const now = Date.now();
  return (
    <div className="channel-search-backdrop" {...backdrop}>
      {/* Focusable, so that a click on its text or padding keeps the keyboard here instead of
          dropping the focus to the page, where the guide's keys would act behind it. */}
      <div className="channel-search-overlay" tabIndex={-1} onClick={(e) => e.stopPropagation()} onKeyDown={onKeyDown}>
        <input
          ref={inputRef}
          className="channel-search-input"
          type="text"
          placeholder="Quick Tune — type a channel name..."
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {results.length === 0 ? (
          <div className="channel-search-empty">{blank ? 'No recently watched channels' : 'No channels found'}</div>
        ) : (
          <>
            {blank && <div className="channel-search-section-label">Recently Watched</div>}
            <div className="channel-search-results" ref={listRef}>
              {results.map((channel, i) => {
                const airing = airingProgram(channelPrograms(programsByChannel, channel), now);
                return (
                  <div
                    key={keys[i]}
                    className={i === selected ? 'channel-search-item selected' : 'channel-search-item'}
                    onMouseEnter={() => setSelected(i)}
                    onClick={() => onChannelSelect(channel)}
                  >
                    <LazyImage src={channel.logo} className="channel-search-item-logo" />
                    <div className="channel-search-item-info">
                      <span className="channel-search-item-name">
                        {favorites.has(channel.id) && <span className="channel-search-item-fav">★ </span>}
                        {displayChannelName(channel.name)}
                      </span>
                      {airing && <span className="channel-search-item-now">{airing.title}</span>}
                    </div>
                  </div>
                );
              })}
            </div>
          </>
        )}
        <div className="channel-search-hint">↑↓ Navigate · Enter Select · Esc Close</div>
      </div>
    </div>
  );
}

/** Memoised: the player's once-a-second health refresh does not reach it. */
export const QuickTuneOverlay = memo(QuickTuneOverlayImpl);
