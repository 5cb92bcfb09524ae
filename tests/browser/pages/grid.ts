// Test hook for the guide grid: window.__grid mounts the guide screen over the guide store, loads
// channels and guides from the fixture server or builds big synthetic guides, and measures
// frames while scrolling.
import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import '../../../ui/styles/index.css';
import { notify } from '../../../ui/alerts/notifications';
import * as reminders from '../../../ui/alerts/reminders';
import { fetchChannels } from '../../../ui/catalogue/loaders';
import type { Channel } from '../../../ui/catalogue/types';
import type { Connection } from '../../../ui/platform/connections';
import { fetchUrl } from '../../../ui/platform/http';
import { parseXMLTVOnMainThread } from '../../../ui/guide-data/xmltv';
import type { Program, ProgramMap } from '../../../ui/guide-data/types';
import * as timeline from '../../../ui/components/timeline';
import { guideOwnsKeyboard } from '../../../ui/guide/guideKeyboard';
import { fadeTransition } from '../../../ui/platform/fullscreen';
import { useGuideStore } from '../../../ui/guide-state/store';
import { applyTheme, setDensity, type Density } from '../../../ui/settings/theme';
import { GridHost, type HostEvents } from './grid-host';

let root: Root | null = null;
const events: HostEvents = { played: [] };

function mount(options: { density?: Density } = {}): void {
  root?.unmount();
  setDensity(options.density ?? 'comfortable');
  root = createRoot(document.getElementById('root')!);
  flushSync(() => root!.render(createElement(GridHost, { events })));
}

function unmount(): void {
  root?.unmount();
  root = null;
}

/**
 * Channels and guide of an M3U connection on the fixture server, into the store. The guide is
 * parsed on the page's thread: the grid is under test here, not the worker hand-over.
 */
async function loadFromServer(playlistUrl: string, epgUrl: string): Promise<{ channels: number; guides: number }> {
  const connection: Connection = {
    id: 'grid',
    createdAt: 0,
    type: 'm3u',
    name: 'Grid',
    playlistUrl,
    epgUrl,
  } as Connection;
  const { data } = await fetchChannels(connection);
  const programs = parseXMLTVOnMainThread(await (await fetchUrl(epgUrl)).text());
  useGuideStore.getState().setEPGData({ channels: data.channels, programs });
  return { channels: data.channels.length, guides: programs.size };
}

const TITLES = [
  'Morning News',
  'World Cup Live',
  'Classic Film',
  'Cartoon Time',
  'Nature Hour',
  'Quiz Night',
  'Evening Drama',
  'Cooking Today',
];
const CATEGORIES = ['News', 'Sports', 'Movie', 'Kids', 'Documentary', 'Entertainment', 'Drama', 'Food'];

/** A synthetic guide: `channels` channels with `perDay` programmes a day for `days` days from `start`. */
function synthetic(options: { channels: number; days: number; perDay: number; start: number }): { programmes: number } {
  const list: Channel[] = [];
  const programs: ProgramMap = new Map();
  const slot = Math.floor(86_400_000 / options.perDay);
  let count = 0;
  for (let c = 0; c < options.channels; c++) {
    const epgId = `ch${c}.synthetic`;
    list.push({
      id: `m3u-${c + 1}`,
      epgId,
      name: `Channel ${c} HD`,
      group: `UK| Group ${c % 40}`,
      streamUrl: `http://127.0.0.1/${c}.m3u8`,
      number: c + 1,
    });
    const progs: Program[] = new Array(options.days * options.perDay);
    const offset = (c * 7 * 60_000) % slot; // stagger the rows
    for (let i = 0; i < progs.length; i++) {
      const startTime = options.start + offset + i * slot;
      const k = (c + i) % TITLES.length;
      progs[i] = {
        id: `${epgId}-${startTime}`,
        channelId: epgId,
        title: TITLES[k],
        startTime,
        endTime: startTime + slot,
        category: CATEGORIES[k],
      };
    }
    count += progs.length;
    programs.set(epgId, progs);
  }
  useGuideStore.getState().setEPGData({ channels: list, programs });
  return { programmes: count };
}

function percentile(sorted: number[], p: number): number {
  if (sorted.length === 0) return 0;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

/**
 * Scrolls the grid for `ms` at `pxPerFrame` (vertically or horizontally, back and forth) and
 * reports frame intervals, long tasks and the largest number of rows and blocks in the document.
 */
async function scrollRun(axis: 'x' | 'y', ms: number, pxPerFrame: number) {
  const el = document.querySelector<HTMLElement>('.epg-scroll-container')!;
  const longTasks: number[] = [];
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longTasks.push(e.duration);
  });
  try {
    observer.observe({ type: 'longtask', buffered: false });
  } catch {
    // not offered by this engine
  }
  // Long animation frames split into script, rendering (style, layout) and the rest.
  const loaf = { count: 0, script: 0, layout: 0, total: 0 };
  const loafObserver = new PerformanceObserver((list) => {
    for (const e of list.getEntries() as any[]) {
      loaf.count++;
      loaf.total += e.duration;
      loaf.script += (e.scripts ?? []).reduce((n: number, sc: any) => n + sc.duration, 0);
      if (e.styleAndLayoutStart) loaf.layout += e.startTime + e.duration - e.styleAndLayoutStart;
    }
  });
  try {
    loafObserver.observe({ type: 'long-animation-frame', buffered: false });
  } catch {
    // not offered by this engine
  }
  const gaps: number[] = [];
  let maxRows = 0;
  let maxBlocks = 0;
  let direction = 1;
  await new Promise<void>((resolve) => {
    const startAt = performance.now();
    let last = startAt;
    const step = (t: number) => {
      gaps.push(t - last);
      last = t;
      maxRows = Math.max(maxRows, document.querySelectorAll('.epg-grid-row').length);
      maxBlocks = Math.max(maxBlocks, document.querySelectorAll('.epg-program-block').length);
      if (axis === 'y') {
        const limit = el.scrollHeight - el.clientHeight;
        if ((direction > 0 && el.scrollTop >= limit) || (direction < 0 && el.scrollTop <= 0)) direction = -direction;
        el.scrollTop += direction * pxPerFrame;
      } else {
        const limit = el.scrollWidth - el.clientWidth;
        if ((direction > 0 && el.scrollLeft >= limit) || (direction < 0 && el.scrollLeft <= 0)) direction = -direction;
        el.scrollLeft += direction * pxPerFrame;
      }
      if (t - startAt < ms) requestAnimationFrame(step);
      else resolve();
    };
    requestAnimationFrame((t) => {
      last = t;
      requestAnimationFrame(step);
    });
  });
  observer.disconnect();
  loafObserver.disconnect();
  const sorted = gaps.slice().sort((a, b) => a - b);
  return {
    frames: gaps.length,
    p50: percentile(sorted, 50),
    p95: percentile(sorted, 95),
    p99: percentile(sorted, 99),
    max: sorted[sorted.length - 1] ?? 0,
    longTasks: longTasks.length,
    longestTask: Math.max(0, ...longTasks),
    maxRows,
    maxBlocks,
    loaf,
  };
}

Object.assign(window, {
  __grid: {
    mount,
    unmount,
    loadFromServer,
    synthetic,
    scrollRun,
    events,
    store: useGuideStore,
    reminders,
    notify,
    fadeTransition,
    timeline,
    guideOwnsKeyboard,
    applyTheme,
  },
});
document.title = 'grid ready';
