// Test scene for the player screen: a stand-in for the app root that keeps the now-playing
// record, plays what the overlay asks for and records it in the recently-watched list, with
// the guide store filled from the test. Everything a test drives is on window.__player.
// The render probe goes first: it must be in place before react-dom loads.
import { renderProbe } from './player-screen-probe';
import { StrictMode, createElement as h, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import '../../../ui/styles/index.css';
import type { Channel } from '../../../ui/catalogue/types';
import type { Program } from '../../../ui/guide-data/types';
import { addRecentlyWatched } from '../../../ui/guide-state/persist';
import { useGuideStore } from '../../../ui/guide-state/store';
import { quickTuneResults } from '../../../ui/components/quickTuneSearch';
import { MiniGuide } from '../../../ui/player-screen/MiniGuide';
import { NowNextBar } from '../../../ui/player-screen/NowNextBar';
import { PlayerOverlay } from '../../../ui/player-screen/PlayerOverlay';
import { StreamSettingsPanel } from '../../../ui/player-screen/StreamSettingsPanel';
import { QuickTuneOverlay } from '../../../ui/components/QuickTuneOverlay';
import { savePlaybackSettings } from '../../../ui/player/playbackSettings';

interface NowPlaying {
  url: string;
  channelName: string;
  channelId: string;
}

const log = { switches: [] as string[], closed: 0, info: 0 };
let setPlaying: ((np: NowPlaying | null) => void) | null = null;
let root: Root | null = null;

function play(channel: Channel): void {
  addRecentlyWatched(channel.id);
  log.switches.push(channel.id);
  setPlaying?.({ url: channel.streamUrl, channelName: channel.name, channelId: channel.id });
}

function Host({ initial }: { initial: NowPlaying }) {
  const [playing, set] = useState<NowPlaying | null>(initial);
  setPlaying = set;
  const favorites = useGuideStore((s) => s.favorites);
  const toggleFavorite = useGuideStore((s) => s.toggleFavorite);
  if (!playing) return null;
  return h(PlayerOverlay, {
    ...playing,
    onClose: () => {
      log.closed++;
      set(null);
    },
    onSwitchChannel: (c: Channel) => {
      if (c.id !== playing.channelId) play(c);
    },
    isFavorite: favorites.has(playing.channelId),
    onToggleFavorite: () => toggleFavorite(playing.channelId),
    onChannelInfo: () => {
      log.info++;
    },
  });
}

function setGuide(channels: Channel[], programs: [string, Program[]][]): void {
  useGuideStore.getState().setEPGData({ channels, programs: new Map(programs) });
}

/** Mounts the overlay playing `channelId`; returns how long the first render took. */
function mount(channelId: string): number {
  const channel = useGuideStore.getState().allChannels.find((c) => c.id === channelId)!;
  root?.unmount();
  root = createRoot(document.getElementById('root')!);
  const start = performance.now();
  flushSync(() =>
    root!.render(
      h(StrictMode, null, h(Host, { initial: { url: channel.streamUrl, channelName: channel.name, channelId } })),
    ),
  );
  return performance.now() - start;
}

function unmount(): void {
  root?.unmount();
  root = null;
}

/** Longest main-thread task seen while `ms` pass (Long Tasks API), and the count over 50 ms. */
function watchLongTasks(ms: number): Promise<{ longest: number; over50: number }> {
  return new Promise((resolve) => {
    let longest = 0;
    let over50 = 0;
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        longest = Math.max(longest, e.duration);
        if (e.duration > 50) over50++;
      }
    });
    observer.observe({ type: 'longtask', buffered: false });
    setTimeout(() => {
      observer.disconnect();
      resolve({ longest, over50 });
    }, ms);
  });
}

/** Time from a key press to the next painted frame. */
function keyToFrame(target: Element, key: string): Promise<number> {
  return new Promise((resolve) => {
    const start = performance.now();
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
  });
}

renderProbe.watch(PlayerOverlay, 'PlayerOverlay');
renderProbe.watch(StreamSettingsPanel, 'StreamSettingsPanel');
renderProbe.watch(MiniGuide, 'MiniGuide');
renderProbe.watch(NowNextBar, 'NowNextBar');
renderProbe.watch(QuickTuneOverlay, 'QuickTuneOverlay');

/** Counts searches (find, findIndex, indexOf) over arrays of at least `minLength` entries. */
function countLongSearches(minLength: number, ms: number): Promise<number> {
  const proto = Array.prototype as unknown as Record<string, (...a: unknown[]) => unknown>;
  const names = ['find', 'findIndex', 'indexOf'];
  const originals = names.map((n) => proto[n]);
  let count = 0;
  names.forEach((n, i) => {
    proto[n] = function (this: unknown[], ...args: unknown[]) {
      if (this.length >= minLength) count++;
      return originals[i].apply(this, args);
    };
  });
  return new Promise((resolve) =>
    setTimeout(() => {
      names.forEach((n, i) => (proto[n] = originals[i]));
      resolve(count);
    }, ms),
  );
}

Object.assign(window, {
  __player: {
    renderProbe,
    countLongSearches,
    setGuide,
    mount,
    unmount,
    log,
    store: useGuideStore,
    savePlaybackSettings,
    quickTuneResults,
    watchLongTasks,
    keyToFrame,
  },
});
document.title = 'player-screen ready';

/** Waits until the work a key press started has run (sync render, effects, follow-up renders). */
async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) await new Promise((r) => setTimeout(r, 0));
}

/** Types into quick tune one character at a time; returns the time each keystroke took to answer. */
async function typeQuickTune(text: string): Promise<number[]> {
  const input = document.querySelector('.channel-search-input') as HTMLInputElement;
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  const times: number[] = [];
  for (const ch of text) {
    const start = performance.now();
    setValue.call(input, input.value + ch);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
    times.push(performance.now() - start);
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  }
  return times;
}

/** Presses g on the overlay and returns the time until the mini guide is drawn around the channel. */
async function openMiniGuide(): Promise<number> {
  const root = document.querySelector('.player-overlay')!;
  const start = performance.now();
  root.dispatchEvent(new KeyboardEvent('keydown', { key: 'g', bubbles: true, cancelable: true }));
  for (let i = 0; i < 100; i++) {
    if (
      document.querySelector('.mini-guide-visible .mini-guide-row.focused') &&
      document.activeElement?.classList.contains('mini-guide-overlay')
    )
      break;
    await new Promise((r) => setTimeout(r, 0));
  }
  return performance.now() - start;
}

Object.assign((window as unknown as { __player: object }).__player, { settle, typeQuickTune, openMiniGuide });
