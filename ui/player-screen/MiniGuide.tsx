// The mini guide: five channel rows against a short time window along the bottom of the
// player, with a detail pane for the focused programme. Switches channel on Enter or a
// double-click; closes itself on Escape or g and after ten seconds without a key.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { Channel } from '../catalogue/types';
import { airingIndex, airsAt, channelPrograms, NO_PROGRAMS } from '../guide-data/programs';
import type { Program, ProgramMap } from '../guide-data/types';
import { moveFocusProgram, moveFocusRow } from '../guide-state/focusMoves';
import { useGuideStore } from '../guide-state/store';
import { uniqueKeys } from '../components/uniqueKeys';
import { MiniGuideDetail } from './MiniGuideDetail';
import { MiniGuideRow } from './MiniGuideRow';
import { MiniGuideTimeMarks } from './MiniGuideTimeMarks';
import { findBinding, type KeyBinding } from '../platform/keyBindings';
import {
  MINI_GUIDE_IDLE_MS,
  MINI_GUIDE_ROWS,
  firstShownRow,
  miniGuideChannelList,
  miniGuideWindow,
  nowLineShown,
  shiftForMiddle,
} from './miniGuideModel';

/** The mini guide's keys while it has the focus; the keys it takes go no further. */
export const MINI_GUIDE_KEYS: readonly KeyBinding<
  'open',
  'rowUp' | 'rowDown' | 'programLeft' | 'programRight' | 'play' | 'close'
>[] = [
  { key: ['ArrowUp'], when: 'open', action: 'rowUp' },
  { key: ['ArrowDown'], when: 'open', action: 'rowDown' },
  { key: ['ArrowLeft'], when: 'open', action: 'programLeft' },
  { key: ['ArrowRight'], when: 'open', action: 'programRight' },
  { key: ['Enter'], when: 'open', action: 'play' },
  { key: ['Escape', 'g', 'G'], when: 'open', action: 'close' },
];

export interface MiniGuideProps {
  currentChannelId: string;
  onChannelSelect: (channel: Channel) => void;
  onClose: () => void;
  visible: boolean;
}

/** What the last initialisation was taken for. */
interface InitInputs {
  channelList: readonly Channel[];
  currentIndexInList: number;
  programsByChannel: ProgramMap;
}

function MiniGuideImpl({ currentChannelId, onChannelSelect, onClose, visible }: MiniGuideProps) {
  const allChannels = useGuideStore((s) => s.allChannels);
  const channelsNoSearch = useGuideStore((s) => s.channelsNoSearch);
  const programsByChannel = useGuideStore((s) => s.programsByChannel);
  const favorites = useGuideStore((s) => s.favorites);

  const { channelList, currentIndexInList } = useMemo(
    () => miniGuideChannelList(channelsNoSearch, allChannels, currentChannelId),
    [channelsNoSearch, allChannels, currentChannelId],
  );

  const [focusedRow, setFocusedRow] = useState(currentIndexInList);
  const [referenceTime, setReferenceTime] = useState<number | null>(null);
  const [guideNow, setGuideNow] = useState(0);
  const [windowShift, setWindowShift] = useState(0);
  const rootRef = useRef<HTMLDivElement>(null);
  const idleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  const stopIdle = useCallback(() => {
    if (idleTimer.current !== null) clearTimeout(idleTimer.current);
    idleTimer.current = null;
  }, []);
  const restartIdle = useCallback(() => {
    stopIdle();
    idleTimer.current = setTimeout(() => {
      idleTimer.current = null;
      onCloseRef.current();
    }, MINI_GUIDE_IDLE_MS);
  }, [stopIdle]);

  // Each opening, and each change of the list or the guide while open, starts over at the
  // playing channel and the present. This happens while rendering, not in an effect: the
  // content kept from while hidden (at first a window around the epoch, where no channel has
  // programmes) must never reach the screen, not even for the first frame of the slide-in.
  const [initFor, setInitFor] = useState<InitInputs | null>(null);
  if (!visible) {
    if (initFor !== null) setInitFor(null);
  } else if (
    initFor === null ||
    initFor.channelList !== channelList ||
    initFor.currentIndexInList !== currentIndexInList ||
    initFor.programsByChannel !== programsByChannel
  ) {
    const now = Date.now();
    setInitFor({ channelList, currentIndexInList, programsByChannel });
    setGuideNow(now);
    setFocusedRow(currentIndexInList);
    setReferenceTime(now);
    setWindowShift(0);
  }

  useEffect(() => {
    if (!visible) {
      stopIdle();
      return;
    }
    restartIdle();
    rootRef.current?.focus({ preventScroll: true });
  }, [visible, initFor, restartIdle, stopIdle]);

  useEffect(() => stopIdle, [stopIdle]);

  const programsOf = (row: number): readonly Program[] => {
    const channel = channelList[row];
    return channel ? channelPrograms(programsByChannel, channel) : NO_PROGRAMS;
  };
  const focusedChannel: Channel | undefined = channelList[focusedRow];
  const rowPrograms = programsOf(focusedRow);
  // The focused programme follows the row: the one airing at the reference time.
  const reference = referenceTime ?? guideNow;
  const focusedIndex = useMemo(() => airingIndex(rowPrograms, reference), [rowPrograms, reference]);
  const focusedProg = focusedIndex >= 0 ? rowPrograms[focusedIndex] : undefined;
  const focusedKey = useMemo(
    () => (focusedIndex >= 0 ? uniqueKeys(rowPrograms.map((p) => p.id))[focusedIndex] : null),
    [rowPrograms, focusedIndex],
  );
  const nextProg = focusedIndex >= 0 ? rowPrograms[focusedIndex + 1] : undefined;
  const win = useMemo(() => miniGuideWindow(guideNow, windowShift), [guideNow, windowShift]);

  const moveRow = (direction: 'up' | 'down') =>
    setFocusedRow((row) => moveFocusRow(channelList.length, row, direction, programsOf, reference).row);
  // At either end of the row the focus stays where it is, and so does the reference time.
  const moveProgram = (direction: 'left' | 'right') => {
    const moved = moveFocusProgram(rowPrograms, focusedIndex, direction);
    if (!moved || moved.index === focusedIndex) return;
    setReferenceTime(moved.reference);
    setWindowShift(shiftForMiddle(direction, moved.reference, win, windowShift));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    restartIdle();
    const binding = findBinding(MINI_GUIDE_KEYS, e.key);
    if (!binding) return;
    switch (binding.action) {
      case 'rowUp':
        moveRow('up');
        break;
      case 'rowDown':
        moveRow('down');
        break;
      case 'programLeft':
        moveProgram('left');
        break;
      case 'programRight':
        moveProgram('right');
        break;
      case 'play':
        if (focusedChannel && focusedChannel.id !== currentChannelId) onChannelSelect(focusedChannel);
        break;
      case 'close':
        onClose();
        break;
    }
    e.preventDefault();
    e.stopPropagation();
  };

  const onRowClick = useCallback(
    (channel: Channel) => {
      const index = channelList.indexOf(channel);
      if (index >= 0) setFocusedRow(index);
      restartIdle();
    },
    [channelList, restartIdle],
  );
  const onRowDoubleClick = useCallback(
    (channel: Channel) => {
      if (channel.id !== currentChannelId) onChannelSelect(channel);
    },
    [currentChannelId, onChannelSelect],
  );

  const first = firstShownRow(focusedRow, channelList.length);
  const shown = channelList.slice(first, first + MINI_GUIDE_ROWS);
  const nowShown = nowLineShown(win);

  return (
    <div
      ref={rootRef}
      className={visible ? 'mini-guide-overlay mini-guide-visible' : 'mini-guide-overlay mini-guide-hidden'}
      tabIndex={visible ? -1 : undefined}
      onKeyDown={visible ? onKeyDown : undefined}
    >
      <div className="mini-guide-container">
        <div className="mini-guide-main">
          <div className="mini-guide-grid">
            <div className="mini-guide-time-header">
              <div className="mini-guide-channel-spacer" />
              <div className="mini-guide-time-track" style={{ width: win.width }}>
                <MiniGuideTimeMarks gridStartTime={win.start} gridEndTime={win.end} now={guideNow} />
                {nowShown && <div className="mini-guide-now-line" style={{ left: win.nowOffset }} />}
              </div>
            </div>
            {shown.map((channel, i) => {
              const row = first + i;
              const isFocused = row === focusedRow;
              return (
                <MiniGuideRow
                  key={channel.id}
                  channel={channel}
                  programs={channelPrograms(programsByChannel, channel)}
                  isFocused={isFocused}
                  isCurrent={channel.id === currentChannelId}
                  isFavorite={favorites.has(channel.id)}
                  focusedProgramId={isFocused ? focusedKey : null}
                  gridStartTime={win.start}
                  gridWidthPx={win.width}
                  gridEndTime={win.end}
                  nowOffsetPx={win.nowOffset}
                  now={guideNow}
                  onClick={onRowClick}
                  onDoubleClick={onRowDoubleClick}
                />
              );
            })}
          </div>
          <MiniGuideDetail
            channel={focusedChannel}
            focusedProg={focusedProg}
            nextProg={nextProg}
            now={guideNow}
            isCurrent={!!focusedChannel && focusedChannel.id === currentChannelId}
            isNowPlaying={!!focusedProg && airsAt(focusedProg, guideNow)}
          />
        </div>
        <div className="mini-guide-hints">
          <span>↑↓ Channels</span>
          <span>←→ Programs</span>
          <span>Enter Switch</span>
          <span>G / Esc Close</span>
        </div>
      </div>
    </div>
  );
}

/** Memoised: the player's once-a-second health refresh does not reach it. */
export const MiniGuide = memo(MiniGuideImpl);
