// @vitest-environment happy-dom
// User actions while storage refuses every write (a full quota), over the real stores: none
// throws, what it was for happens for the run, and the user is told once, in one toast, that
// the changes will not be kept.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { registerToastSink, type ToastRequest, UNSAVED_NOTICE } from '../alerts/notifications';
import { addReminder, checkReminders, getReminders } from '../alerts/reminders';
import { ToastHost } from '../alerts/ToastHost';
import type { GuideData } from '../catalogue/types';
import { loadFavorites } from '../guide-state/persist';
import { useGuideStore } from '../guide-state/store';
import {
  type Connection,
  getActiveConnection,
  getActiveConnectionId,
  loadConnections,
  saveConnections,
  setActiveConnectionId,
} from '../platform/connections';
import { emitDocumentEvent } from '../platform/events';
import { dropHeldWrites, setConnectionScope } from '../platform/storage';
import { FavoritesTransfer, shellFavoritesDeps } from '../settings/favoritesTransfer';
import { ServerListEditor } from '../settings/serverList';
import { AppController, type AppDeps } from './appController';
import { defaultAppDeps } from './appDeps';
import { channel, connection } from '../../tests/builders';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const account: Connection = {
  id: 'a',
  createdAt: 1,
  type: 'xtream',
  name: 'Main',
  server: 'http://a.example:8080',
  fallbackServers: ['http://b.example:8080'],
  username: 'u',
  password: 'p',
};
const playlist = connection('b', { name: 'Second', playlistUrl: 'http://pl.example/x.m3u' });
const CHANNELS = [channel('xtream-1', { name: 'One' }), channel('xtream-2', { name: 'Two' })];

/** The running app's dependencies, with the network and the frame clock left out. */
function appDeps(): AppDeps {
  return {
    ...defaultAppDeps(),
    fetchChannels: async (c) => ({ data: { channels: CHANNELS, programs: new Map() }, activeConnection: c }),
    loadCachedEPG: async () => null,
    refreshEPG: async () => {},
    afterNextPaint: (run) => run(),
    checkForUpdate: async () => null,
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

async function readyApp(): Promise<AppController> {
  const app = new AppController(appDeps());
  app.start();
  await settle();
  expect(app.getView().screen).toBe('ready');
  return app;
}

/** The Connection tab's editor of the stored active account, over the real connection store. */
const editorOfActive = () => new ServerListEditor(getActiveConnection());

const servers = () => {
  const c = loadConnections().find((x) => x.id === 'a')!;
  return [c.server, ...(c.fallbackServers ?? [])];
};

interface ActionCase {
  action: string;
  /** Runs before storage starts refusing; what it gives the action. */
  prepare?: () => unknown | Promise<unknown>;
  run: (prepared: never) => unknown;
  /** What the action was for, as the rest of this run sees it. */
  effect: (prepared: never) => void;
}

const cases: ActionCase[] = [
  {
    action: 'Clear favourites',
    prepare: () => useGuideStore.getState().setFavorites(new Set(['xtream-1'])),
    run: () => useGuideStore.getState().setFavorites(new Set()),
    effect: () => {
      expect(useGuideStore.getState().favorites.size).toBe(0);
      expect(loadFavorites().size).toBe(0);
    },
  },
  {
    action: 'add a server',
    prepare: editorOfActive,
    run: (editor: ServerListEditor) => {
      editor.setAddText('http://c.example:8080');
      editor.addServer();
    },
    effect: (editor: ServerListEditor) => {
      expect(editor.state.rows).toHaveLength(3);
      expect(servers()).toEqual(['http://a.example:8080', 'http://b.example:8080', 'http://c.example:8080']);
    },
  },
  {
    action: 'remove a server',
    prepare: editorOfActive,
    run: (editor: ServerListEditor) => editor.removeServer(editor.state.rows[0].key),
    effect: () => expect(servers()).toEqual(['http://b.example:8080']),
  },
  {
    action: 'move a server up',
    prepare: editorOfActive,
    run: (editor: ServerListEditor) => editor.moveServer(editor.state.rows[1].key, 'up'),
    effect: () => expect(servers()).toEqual(['http://b.example:8080', 'http://a.example:8080']),
  },
  {
    action: 'save the user agent',
    prepare: editorOfActive,
    run: (editor: ServerListEditor) => {
      editor.setUserAgent('Box/2');
      editor.saveUserAgent();
    },
    effect: () => expect(loadConnections()[0].userAgent).toBe('Box/2'),
  },
  {
    action: 'Remove account (the one in use)',
    prepare: readyApp,
    run: (app: AppController) => app.removeAccount('a'),
    effect: (app: AppController) => {
      expect(loadConnections().map((c) => c.id)).toEqual(['b']);
      expect(getActiveConnectionId()).toBe('b');
      expect(app.currentConnection()?.id).toBe('b');
      // Storage kept neither the shorter list nor the new id: the next start must still not
      // find the active id on the removed record.
      expect(localStorage.getItem('velmora-active-connection')).not.toBe('a');
    },
  },
  {
    action: 'connect a working account (start-up)',
    run: async () => {
      const app = new AppController(appDeps());
      app.start();
      await settle();
      return app;
    },
    effect: () => expect(useGuideStore.getState().allChannels).toHaveLength(2),
  },
  {
    action: 'switch to another account',
    prepare: readyApp,
    run: async (app: AppController) => {
      app.switchAccount('b');
      await settle();
      expect(app.getView().screen).toBe('ready');
    },
    effect: () => expect(getActiveConnectionId()).toBe('b'),
  },
  {
    action: 'Open Guide at the end of the wizard',
    prepare: () => {
      const app = new AppController(appDeps());
      app.addConnection();
      return app;
    },
    run: (app: AppController) => {
      const data: GuideData = { channels: CHANNELS, programs: new Map() };
      app.completeOnboarding(connection('new', { playlistUrl: 'http://n.example/l.m3u' }), data);
    },
    effect: (app: AppController) => {
      expect(app.getView().screen).toBe('ready');
      expect(loadConnections().map((c) => c.id)).toEqual(['a', 'b', 'new']);
      expect(getActiveConnectionId()).toBe('new');
    },
  },
  {
    action: 'import favourites',
    prepare: () => {
      useGuideStore.setState({ allChannels: CHANNELS, favorites: new Set() });
      const statuses: string[] = [];
      const transfer = new FavoritesTransfer((text) => statuses.push(text), {
        ...shellFavoritesDeps,
        openDialog: (async () => '/home/u/favs.json') as typeof shellFavoritesDeps.openDialog,
        readTextFile: async () => JSON.stringify({ favorites: [{ id: 'xtream-2', name: 'Two' }] }),
      });
      return { transfer, statuses };
    },
    run: ({ transfer }: { transfer: FavoritesTransfer }) => transfer.importFavorites(),
    effect: ({ statuses }: { statuses: string[] }) => {
      expect(statuses).toEqual(['Imported 1 favorites.']);
      expect([...loadFavorites()]).toEqual(['xtream-2']);
    },
  },
];

let toasts: ToastRequest[];
let offSink: () => void;

function refuseWrites() {
  return vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
    throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
  });
}

beforeEach(() => {
  localStorage.clear();
  dropHeldWrites();
  setConnectionScope(null);
  useGuideStore.getState().switchConnection();
  saveConnections([account, playlist]);
  setActiveConnectionId('a');
  toasts = [];
  offSink = registerToastSink((t) => toasts.push(t));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  offSink();
  vi.restoreAllMocks();
});

const notices = () => toasts.filter((t) => t.title === UNSAVED_NOTICE.title);

describe('a user action while storage refuses every write', () => {
  it.each(cases)('$action: no throw, done for the run, one toast', async ({ prepare, run, effect }) => {
    const prepared = (await prepare?.()) as never;
    const setItem = refuseWrites();
    const warn = vi.mocked(console.warn);
    try {
      await expect((async () => run(prepared))()).resolves.not.toThrow();
      effect(prepared);
      expect(notices()).toHaveLength(1);
      expect(warn.mock.calls.some((c) => /^\[Storage\] Saving velmora-.* failed:$/.test(String(c[0])))).toBe(true);
      expect(warn.mock.calls.map((c) => String(c[0]))).not.toContain('Connection failed:');
    } finally {
      setItem.mockRestore();
    }
  });

  it('a due reminder still toasts, once, when its history and its mark are refused', () => {
    const start = Date.now() + 60_000;
    addReminder('News', 'One', 'xtream-1', start, start + 1_800_000);
    const setItem = refuseWrites();
    try {
      expect(() => checkReminders()).not.toThrow();
      checkReminders();
      expect(toasts.map((t) => t.title)).toEqual([UNSAVED_NOTICE.title, 'News']);
      expect(getReminders()[0].notified).toBe(true);
    } finally {
      setItem.mockRestore();
    }
  });

  it("the update notice's toast shows, with the one notice, when its history write is refused", async () => {
    offSink();
    const host = document.createElement('div');
    document.body.append(host);
    const hostRoot = createRoot(host);
    await act(async () => hostRoot.render(createElement(ToastHost, {})));
    const setItem = refuseWrites();
    try {
      await act(async () => emitDocumentEvent('velmora-update-available', { version: '0.6.0' }));
      const titles = [...host.querySelectorAll('.toast-title')].map((e) => e.textContent);
      expect(titles).toEqual(['Update Available: v0.6.0', UNSAVED_NOTICE.title]);
    } finally {
      setItem.mockRestore();
      await act(async () => hostRoot.unmount());
      host.remove();
    }
  });
});
