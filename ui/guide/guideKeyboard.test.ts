// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import type { Channel } from '../catalogue/types';
import type { Program } from '../guide-data/types';
import { useGuideStore } from '../guide-state/store';
import {
  GUIDE_KEY_ACTIONS,
  guideOwnsKeyboard,
  keepFocusInView,
  resolveGuideKey,
  type GuideKeyContext,
} from './guideKeyboard';
import { scrollLeftForTime } from './useGuideScroll';
import { channel, programme } from '../../tests/builders';

type Row = [
  key: string,
  mods: '' | 'ctrl' | 'meta',
  target: string,
  owns: boolean,
  action: string | null,
  prevent: boolean,
];

describe('key map', () => {
  it.each<Row>([
    // Ctrl/Meta + Space and Ctrl/Meta + f work in text fields, but never while an overlay owns the keys
    [' ', 'ctrl', 'INPUT', true, 'quickTune', true],
    [' ', 'meta', 'DIV', true, 'quickTune', true],
    ['f', 'ctrl', 'TEXTAREA', true, 'openSearch', true],
    [' ', 'ctrl', 'DIV', false, null, false],
    ['f', 'ctrl', 'DIV', false, null, false],
    // Ctrl+Shift+F is the capital F: fullscreen, and not in a text field
    ['F', 'ctrl', 'DIV', true, 'fullscreen', true],
    ['F', 'ctrl', 'INPUT', true, null, false],
    // typed letters in a text field stay text
    ['v', '', 'INPUT', true, null, false],
    ['/', '', 'TEXTAREA', true, null, false],
    // keys act by their value whatever modifiers are held
    ['r', 'ctrl', 'DIV', true, 'resetFilters', true],
    ['R', '', 'BODY', true, 'resetFilters', true],
    ['ArrowUp', '', 'BODY', true, 'moveUp', true],
    ['ArrowDown', '', 'BUTTON', true, 'moveDown', true],
    ['ArrowLeft', '', '', true, 'moveLeft', true],
    ['ArrowRight', '', 'DIV', true, 'moveRight', true],
    ['PageUp', '', 'DIV', true, 'pageUp', true],
    ['PageDown', '', 'DIV', true, 'pageDown', true],
    ['Home', '', 'DIV', true, 'scrollToNow', true],
    ['Escape', '', 'DIV', true, 'closeDetail', true],
    // Enter on a button or link is the element's own
    ['Enter', '', 'DIV', true, 'select', true],
    ['Enter', '', 'BUTTON', true, null, false],
    ['Enter', '', 'A', true, null, false],
    ['n', '', 'DIV', true, 'focusNow', true],
    ['N', '', 'DIV', true, 'focusNow', true],
    ['t', '', 'DIV', true, 'top', true],
    ['B', '', 'DIV', true, 'bottom', true],
    ['f', '', 'DIV', true, 'fullscreen', true],
    ['F11', '', 'DIV', true, 'fullscreen', true],
    ['v', '', 'DIV', true, 'favoritesOnly', true],
    ['G', '', 'DIV', true, 'guideOnly', true],
    ['h', '', 'DIV', true, 'hdOnly', true],
    ['i', '', 'DIV', true, 'channelInfo', true],
    ['S', '', 'DIV', true, 'settings', true],
    ['/', '', 'DIV', true, 'quickTune', true],
    ['?', '', 'DIV', true, 'shortcuts', true],
    // not listed, or the guide does not own the keyboard
    ['x', '', 'DIV', true, null, false],
    ['ArrowUp', '', 'DIV', false, null, false],
    ['v', '', 'DIV', false, null, false],
  ])('%j %s on %s (guide owns: %s) → %s', (key, mods, target, owns, action, prevent) => {
    const r = resolveGuideKey({
      key,
      ctrlKey: mods === 'ctrl',
      metaKey: mods === 'meta',
      targetTag: target,
      ownsKeyboard: owns,
    });
    expect(r.action).toBe(action);
    expect(r.preventDefault).toBe(prevent);
  });

  it.each([
    ['ArrowLeft', 'BUTTON', true],
    ['ArrowDown', 'DIV', false],
    ['Enter', 'BUTTON', false],
  ])('%s on %s takes the focus off the button: %s', (key, target, blur) => {
    expect(
      resolveGuideKey({ key, ctrlKey: false, metaKey: false, targetTag: target, ownsKeyboard: true }).blurTarget,
    ).toBe(blur);
  });
});

describe('guideOwnsKeyboard', () => {
  it.each([
    ['player-overlay', false],
    ['epg-detail-overlay', false],
    ['mini-guide-overlay', false],
    ['channel-search-backdrop', false],
    ['epg-top-bar', true],
  ])('focus inside .%s → %s', (cls, owns) => {
    document.body.innerHTML = `<div class="${cls}"><div><button id="b">x</button></div></div>`;
    document.getElementById('b')!.focus();
    expect(guideOwnsKeyboard()).toBe(owns);
  });
});

const MIN = 60_000;
const W = 0; // window start
const ch = (n: number): Channel => channel(`c${n}`, { name: `C${n}`, streamUrl: `u${n}`, number: n });
const prog = (c: number, startMin: number, endMin: number): Program =>
  programme(`c${c}`, startMin * MIN, endMin * MIN, { title: `P${c}-${startMin}` });

function setGuide(rows: number, programs: (c: number) => Program[]) {
  const channels = Array.from({ length: rows }, (_, i) => ch(i));
  useGuideStore.getState().setEPGData({ channels, programs: new Map(channels.map((c, i) => [c.id, programs(i)])) });
}

function box(
  init: Partial<Record<'scrollTop' | 'scrollLeft' | 'clientHeight' | 'clientWidth' | 'scrollHeight', number>>,
) {
  return {
    scrollTop: 0,
    scrollLeft: 0,
    clientHeight: 400,
    clientWidth: 1200,
    scrollHeight: 10_000,
    ...init,
  } as unknown as HTMLElement;
}

function ctx(container: HTMLElement, now = 90 * MIN): GuideKeyContext {
  return { now, scrollToNow: () => {}, container, windowStart: W, callbacks: {}, rowHeight: 60 };
}

describe('keeping the focus in view', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    // [focus row, scrollTop before, scrollTop after] with 60 px rows under a 40 px header in a 400 px view
    ['row above the view', 2, 500, 120],
    ['row inside the view', 3, 100, 100],
    ['row below the view', 9, 0, 9 * 60 + 40 + 60 - 400],
  ])('%s', (_what, row, before, after) => {
    setGuide(20, (c) => [prog(c, 0, 600)]);
    useGuideStore.getState().setFocus(row, `c${row}-0`);
    const el = box({ scrollTop: before });
    keepFocusInView(el, useGuideStore.getState(), 60, W, false);
    expect(el.scrollTop).toBe(after);
  });

  it('PageDown on the fourth of eight rows ends on the eighth', () => {
    setGuide(8, (c) => [prog(c, 0, 600)]);
    useGuideStore.getState().setFocus(3, 'c3-0');
    GUIDE_KEY_ACTIONS.pageDown(ctx(box({})));
    expect(useGuideStore.getState().focusedChannelIndex).toBe(7);
  });

  it.each([
    // a left move onto a programme that began before the view: its start 20 px inside the left edge
    [
      'left, start left of the view',
      400,
      [prog(0, 90, 200), prog(0, 200, 300)],
      'c0-' + 200 * MIN,
      'left',
      90 * 4 - 20,
    ],
    // ...or the very left of the grid when that would be negative
    ['left, near the window start', 400, [prog(0, 2, 200), prog(0, 200, 300)], 'c0-' + 200 * MIN, 'left', 0],
    // a right move onto one that ends right of the view: its end 20 px inside the right edge
    ['right, end right of the view', 0, [prog(0, 0, 100), prog(0, 100, 400)], 'c0-0', 'right', 400 * 4 - 1000 + 20],
  ] as const)('%s', (_what, left, programs, focusId, dir, after) => {
    setGuide(1, () => [...programs]);
    useGuideStore.getState().setFocus(0, focusId);
    const el = box({ scrollLeft: left });
    GUIDE_KEY_ACTIONS[dir === 'left' ? 'moveLeft' : 'moveRight'](ctx(el));
    expect(el.scrollLeft).toBe(after);
  });

  it('vertical moves leave the horizontal position alone', () => {
    setGuide(2, (c) => [prog(c, 0, 100), prog(c, 400, 500)]);
    useGuideStore.getState().setFocus(0, 'c0-' + 400 * MIN);
    const el = box({ scrollLeft: 0 });
    GUIDE_KEY_ACTIONS.moveDown(ctx(el));
    expect(el.scrollLeft).toBe(0);
  });
});

describe('keys that set the focus', () => {
  it('N with no focus row focuses row 0 at its current programme and scrolls to now', () => {
    setGuide(3, (c) => [prog(c, 0, 60), prog(c, 60, 120)]);
    useGuideStore.getState().setFocus(-1, null);
    const calls: unknown[] = [];
    GUIDE_KEY_ACTIONS.focusNow({ ...ctx(box({}), 70 * MIN), scrollToNow: (smooth) => calls.push(smooth) });
    expect(calls).toEqual([true]);
    expect(useGuideStore.getState()).toMatchObject({ focusedChannelIndex: 0, focusedProgramId: 'c0-' + 60 * MIN });
  });

  it('T and B go to the first and last rows and the very top and bottom', () => {
    setGuide(30, (c) => [prog(c, 0, 600)]);
    const el = box({ scrollTop: 777 });
    GUIDE_KEY_ACTIONS.bottom(ctx(el));
    expect(useGuideStore.getState().focusedChannelIndex).toBe(29);
    expect(el.scrollTop).toBe(10_000);
    GUIDE_KEY_ACTIONS.top(ctx(el));
    expect(useGuideStore.getState()).toMatchObject({ focusedChannelIndex: 0, focusedProgramId: 'c0-0' });
    expect(el.scrollTop).toBe(0);
  });

  it('Enter opens the detail of the focused programme; Escape closes it', () => {
    setGuide(2, (c) => [prog(c, 0, 60)]);
    useGuideStore.getState().setFocus(1, 'c1-0');
    GUIDE_KEY_ACTIONS.select(ctx(box({})));
    expect(useGuideStore.getState().selectedProgram?.id).toBe('c1-0');
    expect(useGuideStore.getState().selectedChannel?.id).toBe('c1');
    GUIDE_KEY_ACTIONS.closeDetail(ctx(box({})));
    expect(useGuideStore.getState().selectedProgram).toBeNull();
  });

  it('R clears region, category, favourites, guide, HD and search, but not recently watched', () => {
    setGuide(2, (c) => [prog(c, 0, 60)]);
    const s = useGuideStore.getState();
    s.setShowRecentOnly(true);
    s.setShowHDOnly(true);
    s.setShowWithGuideOnly(true);
    s.setSearchQuery('x');
    GUIDE_KEY_ACTIONS.resetFilters(ctx(box({})));
    expect(useGuideStore.getState()).toMatchObject({
      showRecentOnly: true,
      showHDOnly: false,
      showWithGuideOnly: false,
      showFavoritesOnly: false,
      searchQuery: '',
      selectedRegion: null,
      selectedCategory: null,
    });
    useGuideStore.getState().setShowRecentOnly(false);
  });
});

describe('scrollLeftForTime', () => {
  it.each([
    ['a quarter of the timeline in', 600 * MIN, 1200, 2400 - 250],
    ['never negative near the window start', 10 * MIN, 1200, 0],
  ])('%s', (_what, time, width, left) => {
    expect(scrollLeftForTime(time, W, width)).toBe(left);
  });
});
