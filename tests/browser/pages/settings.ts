// Test hook: mounts the settings page the way the guide screen does (unmounted on close),
// records the calls of its callbacks, and puts the modules it reads on window.__settings.
import { StrictMode, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import '../../../ui/styles/index.css';
import * as reminders from '../../../ui/alerts/reminders';
import * as connections from '../../../ui/platform/connections';
import * as persist from '../../../ui/guide-state/persist';
import * as storage from '../../../ui/platform/storage';
import { useGuideStore } from '../../../ui/guide-state/store';
import * as playback from '../../../ui/player/playbackSettings';
import { SettingsPage } from '../../../ui/settings/SettingsPage';
import * as theme from '../../../ui/settings/theme';
import * as updates from '../../../ui/settings/updates';

export interface MountOptions {
  defaultTab?: string;
  /** Pass the app root's switch, add and remove actions (default true). */
  actions?: boolean;
}

const calls: unknown[][] = [];
let root: Root | null = null;

function unmount(): void {
  flushSync(() => root?.render(null));
}

function mount(options: MountOptions = {}): void {
  root ??= createRoot(document.getElementById('root')!);
  const record =
    (name: string) =>
    (...args: unknown[]) =>
      calls.push([name, ...args]);
  const actions = options.actions !== false;
  flushSync(() =>
    root!.render(
      // Like the application's bootstrap: development's double effects must not break the page.
      createElement(
        StrictMode,
        null,
        createElement(SettingsPage, {
          onClose: () => {
            calls.push(['close']);
            unmount();
          },
          onDensityChange: record('density'),
          onSwitchAccount: actions ? record('switch') : undefined,
          onAddConnection: actions ? record('add') : undefined,
          onRemoveConnection: actions ? record('remove') : undefined,
          defaultTab: options.defaultTab,
        }),
      ),
    ),
  );
}

// A stand-in for the guide's own key map: it counts the keys it would act on (focus outside
// the modal backdrop), the way the guide screen's window listener decides.
const guideKeys: string[] = [];
window.addEventListener('keydown', (e) => {
  if (!(document.activeElement as Element | null)?.closest('.epg-detail-overlay')) guideKeys.push(e.key);
});

Object.assign(window, {
  __settings: {
    mount,
    unmount,
    calls,
    guideKeys,
    isOpen: () => document.querySelector('.settings-page') !== null,
    useGuideStore,
    connections,
    reminders,
    persist,
    storage,
    playback,
    theme,
    updates,
  },
});
document.title = 'settings ready';
