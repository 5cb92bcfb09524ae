// @vitest-environment happy-dom
// What a row draws again when the view scrolls sideways: only the blocks whose drawing changes.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Channel } from '../catalogue/types';
import type { Program } from '../guide-data/types';
import { EpgChannelRow, type EpgChannelRowProps } from './EpgChannelRow';
import { uniqueKeys } from '../components/uniqueKeys';

// Every block render asks for its colour once: counting the calls counts block renders.
const colourCalls = vi.hoisted(() => ({ titles: [] as string[] }));
vi.mock('../components/genreColors', async (original) => {
  const real = await original<typeof import('../components/genreColors')>();
  return { ...real, genreColor: (c: string | undefined) => (colourCalls.titles.push(c ?? ''), real.genreColor(c)) };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const MIN = 60_000;
const channel: Channel = { id: 'c1', name: 'One', streamUrl: 'u', number: 1, group: 'G' };
const programs: Program[] = Array.from({ length: 20 }, (_, i) => ({
  id: `c1-${i * 30 * MIN}`,
  channelId: 'c1',
  title: `P${i}`,
  startTime: i * 30 * MIN,
  endTime: (i + 1) * 30 * MIN,
  category: `cat${i}`,
}));

const noop = () => {};
const base: EpgChannelRowProps = {
  channel,
  programs,
  epochStart: 0,
  now: 45 * MIN,
  visibleStart: 0,
  visibleEnd: 180 * MIN,
  focusedProgramId: null,
  focusedChannelIndex: -1,
  onProgramSelect: noop,
  onProgramFocus: noop,
  onPlayChannel: noop,
  channelIndex: 0,
  reminderKeys: new Set(),
  followedKeys: new Set(),
};

let cleanup: (() => void) | null = null;
afterEach(() => {
  cleanup?.();
  cleanup = null;
});

function mountRow(props: EpgChannelRowProps) {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<EpgChannelRow {...props} />));
  cleanup = () => act(() => root.unmount());
  return {
    host,
    rerender: (next: EpgChannelRowProps) => {
      colourCalls.titles.length = 0;
      act(() => root.render(<EpgChannelRow {...next} />));
      return colourCalls.titles.slice();
    },
  };
}

describe('horizontal scrolling', () => {
  it('draws again only the blocks that enter the view and the one whose title moves', () => {
    const row = mountRow({ ...base, visibleStart: 10 * MIN, visibleEnd: 190 * MIN });
    // 10 → 20 minutes: P0 (0–30) keeps its title at the moving left edge; P6 (180–210) stays drawn.
    expect(row.rerender({ ...base, visibleStart: 20 * MIN, visibleEnd: 200 * MIN })).toEqual(['cat0']);
    // 20 → 40 minutes: P0 leaves, P1 (30–60) now starts left of the edge, P6 stays.
    expect(row.rerender({ ...base, visibleStart: 40 * MIN, visibleEnd: 220 * MIN })).toEqual(['cat1', 'cat7']);
    expect(row.host.querySelectorAll('.epg-program-block')).toHaveLength(7);
  });

  it('draws nothing again on a re-render with the same props', () => {
    const row = mountRow(base);
    expect(row.rerender({ ...base })).toEqual([]);
  });

  it('draws again the blocks whose markers or focus change', () => {
    const row = mountRow(base);
    const calls = row.rerender({
      ...base,
      focusedChannelIndex: 0,
      focusedProgramId: programs[1].id,
      reminderKeys: new Set([`c1-${2 * 30 * MIN}`]),
      followedKeys: new Set(['p3::c1']),
    });
    expect(calls.sort()).toEqual(['cat1', 'cat2', 'cat3']);
    const titles = [...row.host.querySelectorAll('.epg-program-title')].map((t) => t.textContent);
    expect(titles.slice(0, 4)).toEqual(['P0', 'P1', '🔔P2', '📺P3']);
  });
});

describe('overlapping programmes', () => {
  it('draws a long programme that began before a short one inside it ended', () => {
    // 20:00 to 23:00 with a 20:10 to 20:20 slot inside it, seen from 21:00.
    const film = { ...programs[0], id: 'c1-film', title: 'Film', startTime: 0, endTime: 180 * MIN };
    const slot = { ...programs[0], id: 'c1-slot', title: 'Slot', startTime: 10 * MIN, endTime: 20 * MIN };
    const row = mountRow({ ...base, programs: [film, slot], now: 65 * MIN, visibleStart: 60 * MIN });
    const blocks = [...row.host.querySelectorAll('.epg-program-block')].map((b) => b.getAttribute('title'));
    expect(blocks).toEqual(['Film']);
  });
});

describe('uniqueKeys', () => {
  it('keeps ids and numbers their repeats', () => {
    expect(uniqueKeys(['a', 'b', 'a', 'a', 'c'])).toEqual(['a', 'b', 'a#1', 'a#2', 'c']);
  });
});
