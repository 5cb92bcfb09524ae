// Test scene for reminders and notifications: a top bar with a text field and the bell, a
// stand-in panel that closes on Escape heard on the window (like the guide's key map), and
// the toast host. Everything a test drives is on window.__alerts.
import { createElement as h, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import '../../../ui/styles/index.css';
import * as reminders from '../../../ui/alerts/reminders';
import * as notifications from '../../../ui/alerts/notifications';
import * as theme from '../../../ui/settings/theme';
import * as events from '../../../ui/platform/events';
import { NotificationBell } from '../../../ui/alerts/NotificationBell';
import { ToastHost } from '../../../ui/alerts/ToastHost';
import { useGuideStore } from '../../../ui/guide-state/store';
import type { Channel } from '../../../ui/catalogue/types';

// Live timers of the page (timeouts until they fire or are cleared; intervals until cleared),
// so a test can see that unmounted components left none behind.
const live = new Set<unknown>();
const realSetTimeout = window.setTimeout.bind(window);
const realClearTimeout = window.clearTimeout.bind(window);
const realSetInterval = window.setInterval.bind(window);
const realClearInterval = window.clearInterval.bind(window);
Object.assign(window, {
  setTimeout(fn: (...a: unknown[]) => void, ms?: number, ...args: unknown[]) {
    const id = realSetTimeout(
      (...a: unknown[]) => {
        live.delete(id);
        fn(...a);
      },
      ms,
      ...args,
    );
    live.add(id);
    return id;
  },
  clearTimeout(id: number) {
    live.delete(id);
    realClearTimeout(id);
  },
  setInterval(fn: (...a: unknown[]) => void, ms?: number, ...args: unknown[]) {
    const id = realSetInterval(fn, ms, ...args);
    live.add(id);
    return id;
  },
  clearInterval(id: number) {
    live.delete(id);
    realClearInterval(id);
  },
});

const plays: Array<[string, string, string]> = [];
const settingsTabs: string[] = [];
let windowEscapes = 0;
window.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') windowEscapes++;
});

const onPlay = (url: string, name: string, id: string) => plays.push([url, name, id]);
const onOpenSettings = (tab: string) => settingsTabs.push(tab);

let setShown: (on: boolean) => void = () => {};

function Scene() {
  const [shown, set] = useState(true);
  setShown = set;
  if (!shown) return null;
  return h(
    'div',
    { className: 'alerts-scene' },
    h(
      'header',
      {
        className: 'alerts-top-bar',
        style: { display: 'flex', justifyContent: 'flex-end', gap: '12px', padding: '12px' },
      },
      h('input', { id: 'field', type: 'text', placeholder: 'Search' }),
      h(NotificationBell, { onPlay, onOpenSettings }),
    ),
    h(ToastHost, { onPlay, onOpenSettings }),
  );
}

function setChannels(channels: Channel[]) {
  useGuideStore.getState().setEPGData({ channels, programs: new Map() });
}

theme.initDensity();
const root = createRoot(document.getElementById('root')!);
flushSync(() => root.render(h(Scene)));

Object.assign(window, {
  __alerts: {
    reminders,
    notifications,
    theme,
    events,
    setChannels,
    plays,
    settingsTabs,
    windowEscapes: () => windowEscapes,
    liveTimers: () => live.size,
    show: (on: boolean) => flushSync(() => setShown(on)),
  },
});
document.title = 'alerts ready';
