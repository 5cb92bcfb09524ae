// The guide's keyboard map: one table of keys and the actions they run, the test of whether the
// guide owns the keyboard at all, and the rule that keeps the keyboard focus in view.
import { useEffect, useRef, type RefObject } from 'react';
import { findBinding, type KeyBinding } from '../platform/keyBindings';
import { airingIndex, channelPrograms } from '../guide-data/programs';
import type { Program } from '../guide-data/types';
import { useGuideStore, type GuideStore } from '../guide-state/store';
import { CHANNEL_COLUMN_WIDTH, TIME_HEADER_HEIGHT, timeToX } from '../components/timeline';

export type GuideKeyAction =
  | 'quickTune'
  | 'openSearch'
  | 'moveUp'
  | 'moveDown'
  | 'moveLeft'
  | 'moveRight'
  | 'select'
  | 'closeDetail'
  | 'scrollToNow'
  | 'pageUp'
  | 'pageDown'
  | 'focusNow'
  | 'top'
  | 'bottom'
  | 'fullscreen'
  | 'favoritesOnly'
  | 'guideOnly'
  | 'hdOnly'
  | 'resetFilters'
  | 'channelInfo'
  | 'settings'
  | 'shortcuts';

/**
 * `ctrl`: only with Ctrl or Meta held, and also while typing in a text field.
 * `guide`: the key value alone, whatever modifiers are held, never in a text field.
 */
export type GuideKeyWhen = 'ctrl' | 'guide';

export type GuideKeyBinding = KeyBinding<GuideKeyWhen, GuideKeyAction>;

export const GUIDE_KEY_MAP: readonly GuideKeyBinding[] = [
  { key: [' '], when: 'ctrl', action: 'quickTune' },
  { key: ['f'], when: 'ctrl', action: 'openSearch' },
  { key: ['ArrowUp'], when: 'guide', action: 'moveUp' },
  { key: ['ArrowDown'], when: 'guide', action: 'moveDown' },
  { key: ['ArrowLeft'], when: 'guide', action: 'moveLeft' },
  { key: ['ArrowRight'], when: 'guide', action: 'moveRight' },
  { key: ['Enter'], when: 'guide', action: 'select' },
  { key: ['Escape'], when: 'guide', action: 'closeDetail' },
  { key: ['Home'], when: 'guide', action: 'scrollToNow' },
  { key: ['PageUp'], when: 'guide', action: 'pageUp' },
  { key: ['PageDown'], when: 'guide', action: 'pageDown' },
  { key: ['n', 'N'], when: 'guide', action: 'focusNow' },
  { key: ['t', 'T'], when: 'guide', action: 'top' },
  { key: ['b', 'B'], when: 'guide', action: 'bottom' },
  { key: ['f', 'F', 'F11'], when: 'guide', action: 'fullscreen' },
  { key: ['v', 'V'], when: 'guide', action: 'favoritesOnly' },
  { key: ['g', 'G'], when: 'guide', action: 'guideOnly' },
  { key: ['h', 'H'], when: 'guide', action: 'hdOnly' },
  { key: ['r', 'R'], when: 'guide', action: 'resetFilters' },
  { key: ['i', 'I'], when: 'guide', action: 'channelInfo' },
  { key: ['s', 'S'], when: 'guide', action: 'settings' },
  { key: ['/'], when: 'guide', action: 'quickTune' },
  { key: ['?'], when: 'guide', action: 'shortcuts' },
];

const OVERLAYS = '.player-overlay, .epg-detail-overlay, .mini-guide-overlay, .channel-search-backdrop';

/** False while the focus is inside the player screen, a modal panel, the mini guide or quick tune. */
export function guideOwnsKeyboard(): boolean {
  const active = document.activeElement;
  if (!active) return true;
  return active.closest(OVERLAYS) === null;
}

export interface GuideKeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  /** Tag name of the event target in upper case, or empty. */
  targetTag: string;
  ownsKeyboard: boolean;
}

export interface GuideKeyResolution {
  action: GuideKeyAction | null;
  preventDefault: boolean;
  /** An arrow key pressed on a button takes the focus off that button first. */
  blurTarget: boolean;
}

const NOTHING: GuideKeyResolution = { action: null, preventDefault: false, blurTarget: false };

/** What one keydown does, from the key, its modifiers, its target and the keyboard owner. */
export function resolveGuideKey(input: GuideKeyInput): GuideKeyResolution {
  if (input.ctrlKey || input.metaKey) {
    const binding = findBinding(GUIDE_KEY_MAP, input.key, (when) => when === 'ctrl');
    if (binding)
      return input.ownsKeyboard ? { action: binding.action, preventDefault: true, blurTarget: false } : NOTHING;
  }
  if (input.targetTag === 'INPUT' || input.targetTag === 'TEXTAREA' || !input.ownsKeyboard) return NOTHING;
  const blurTarget = input.key.startsWith('Arrow') && input.targetTag === 'BUTTON';
  const binding = findBinding(GUIDE_KEY_MAP, input.key, (when) => when === 'guide');
  if (!binding) return { ...NOTHING, blurTarget };
  // Enter on a button or link is left to the element itself.
  if (binding.action === 'select' && (input.targetTag === 'BUTTON' || input.targetTag === 'A'))
    return { ...NOTHING, blurTarget };
  return { action: binding.action, preventDefault: true, blurTarget };
}

/** The row's programme airing at `now`, else its first programme, else none. */
export function currentProgramOf(
  state: Pick<GuideStore, 'channels' | 'programsByChannel'>,
  row: number,
  now: number,
): Program | undefined {
  const channel = row >= 0 ? state.channels[row] : undefined;
  if (!channel) return undefined;
  const list = channelPrograms(state.programsByChannel, channel);
  return list[airingIndex(list, now)];
}

function focusedProgramOf(state: GuideStore): Program | undefined {
  const channel = state.focusedChannelIndex >= 0 ? state.channels[state.focusedChannelIndex] : undefined;
  if (!channel || state.focusedProgramId === null) return undefined;
  return channelPrograms(state.programsByChannel, channel).find((p) => p.id === state.focusedProgramId);
}

type ScrollBox = Pick<HTMLElement, 'scrollTop' | 'scrollLeft' | 'clientHeight' | 'clientWidth'>;

/** Instant scrolls that bring the focus row (and, for sideways moves, its programme) into view. */
export function keepFocusInView(
  el: ScrollBox | null,
  state: GuideStore,
  rowHeight: number,
  windowStart: number,
  horizontal: boolean,
): void {
  const row = state.focusedChannelIndex;
  if (!el || row < 0) return;
  const rowTop = row * rowHeight + TIME_HEADER_HEIGHT;
  const rowBottom = rowTop + rowHeight;
  const viewTop = el.scrollTop + TIME_HEADER_HEIGHT;
  const viewBottom = el.scrollTop + el.clientHeight;
  if (rowTop < viewTop) el.scrollTop = rowTop - TIME_HEADER_HEIGHT;
  else if (rowBottom > viewBottom) el.scrollTop = rowBottom - el.clientHeight;
  if (!horizontal) return;
  const program = focusedProgramOf(state);
  if (!program) return;
  const startX = timeToX(program.startTime, windowStart);
  const endX = timeToX(program.endTime, windowStart);
  const timeline = el.clientWidth - CHANNEL_COLUMN_WIDTH;
  const viewLeft = el.scrollLeft;
  const viewRight = el.scrollLeft + timeline;
  if (startX < viewLeft) el.scrollLeft = Math.max(0, startX - 20);
  else if (endX > viewRight) el.scrollLeft = endX - timeline + 20;
}

export interface GuideKeyboardCallbacks {
  onOpenSearch?: () => void;
  onQuickTune?: () => void;
  onOpenSettings?: () => void;
  onToggleFullscreen?: () => void;
  onChannelInfo?: () => void;
  onShowShortcuts?: () => void;
}

export interface GuideKeyContext {
  now: number;
  scrollToNow: (smooth?: boolean) => void;
  container: HTMLElement | null;
  windowStart: number;
  callbacks: GuideKeyboardCallbacks;
  rowHeight: number;
}

const store = () => useGuideStore.getState();

function move(ctx: GuideKeyContext, direction: 'up' | 'down' | 'left' | 'right', times: number): void {
  for (let i = 0; i < times; i++) store().moveFocus(direction, ctx.now);
  keepFocusInView(
    ctx.container,
    store(),
    ctx.rowHeight,
    ctx.windowStart,
    direction === 'left' || direction === 'right',
  );
}

export const GUIDE_KEY_ACTIONS: Record<GuideKeyAction, (ctx: GuideKeyContext) => void> = {
  quickTune: (ctx) => ctx.callbacks.onQuickTune?.(),
  openSearch: (ctx) => ctx.callbacks.onOpenSearch?.(),
  moveUp: (ctx) => move(ctx, 'up', 1),
  moveDown: (ctx) => move(ctx, 'down', 1),
  moveLeft: (ctx) => move(ctx, 'left', 1),
  moveRight: (ctx) => move(ctx, 'right', 1),
  pageUp: (ctx) => move(ctx, 'up', 10),
  pageDown: (ctx) => move(ctx, 'down', 10),
  select: () => {
    const state = store();
    const channel = state.focusedChannelIndex >= 0 ? state.channels[state.focusedChannelIndex] : undefined;
    const program = focusedProgramOf(state);
    if (channel && program) state.selectProgram(program, channel);
  },
  closeDetail: () => store().selectProgram(null),
  scrollToNow: (ctx) => ctx.scrollToNow(true),
  focusNow: (ctx) => {
    ctx.scrollToNow(true);
    const state = store();
    const row = state.focusedChannelIndex < 0 ? 0 : state.focusedChannelIndex;
    const program = currentProgramOf(state, row, ctx.now);
    if (program) state.setFocus(row, program.id);
  },
  top: (ctx) => {
    const state = store();
    state.setFocus(0, currentProgramOf(state, 0, ctx.now)?.id ?? null);
    keepFocusInView(ctx.container, store(), ctx.rowHeight, ctx.windowStart, false);
    if (ctx.container) ctx.container.scrollTop = 0;
  },
  bottom: (ctx) => {
    const state = store();
    const last = state.channels.length - 1;
    state.setFocus(last, currentProgramOf(state, last, ctx.now)?.id ?? null);
    keepFocusInView(ctx.container, store(), ctx.rowHeight, ctx.windowStart, false);
    if (ctx.container) ctx.container.scrollTop = ctx.container.scrollHeight;
  },
  fullscreen: (ctx) => ctx.callbacks.onToggleFullscreen?.(),
  favoritesOnly: () => store().setShowFavoritesOnly(!store().showFavoritesOnly),
  guideOnly: () => store().setShowWithGuideOnly(!store().showWithGuideOnly),
  hdOnly: () => store().setShowHDOnly(!store().showHDOnly),
  resetFilters: () => {
    const s = store();
    s.setSelectedRegion(null);
    s.setSelectedCategory(null);
    s.setShowFavoritesOnly(false);
    s.setShowWithGuideOnly(false);
    s.setShowHDOnly(false);
    s.setSearchQuery('');
  },
  channelInfo: (ctx) => ctx.callbacks.onChannelInfo?.(),
  settings: (ctx) => ctx.callbacks.onOpenSettings?.(),
  shortcuts: (ctx) => ctx.callbacks.onShowShortcuts?.(),
};

/** Handles one keydown event with the given context. */
export function handleGuideKey(event: KeyboardEvent, ctx: GuideKeyContext): void {
  const target = event.target instanceof Element ? event.target : null;
  const resolution = resolveGuideKey({
    key: event.key,
    ctrlKey: event.ctrlKey,
    metaKey: event.metaKey,
    targetTag: target ? target.tagName.toUpperCase() : '',
    ownsKeyboard: guideOwnsKeyboard(),
  });
  if (resolution.blurTarget && target instanceof HTMLElement) target.blur();
  if (!resolution.action) return;
  if (resolution.preventDefault) event.preventDefault();
  GUIDE_KEY_ACTIONS[resolution.action](ctx);
}

/** Installs the guide's key map on the window while the calling component is mounted. */
export function useGuideKeyboard(
  now: number,
  scrollToNow: (smooth?: boolean) => void,
  containerRef: RefObject<HTMLElement | null>,
  windowStart: number,
  callbacks: GuideKeyboardCallbacks,
  rowHeight = 60,
): void {
  // One listener for the component's life that always reads the latest arguments.
  const latest = useRef<Omit<GuideKeyContext, 'container'>>({ now, scrollToNow, windowStart, callbacks, rowHeight });
  latest.current = { now, scrollToNow, windowStart, callbacks, rowHeight };
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) =>
      handleGuideKey(event, { ...latest.current, container: containerRef.current });
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [containerRef]);
}
