// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Channel, GuideData } from '../catalogue/types';
import type { ProgramMap } from '../guide-data/types';
import { type AppDeps, AppController, NO_USABLE_ACTIVE_TEXT, UPDATE_CHECK_DELAY_MS } from './appController';
import type { Connection } from '../platform/connections';
import { useGuideStore } from '../guide-state/store';
import { refreshEPG } from './refresh';

const fetchUrl = vi.fn();
// No shell: the guide's body passes the page, and its parse goes to the workers given.
vi.mock('../platform/http', () => ({
  fetchUrl: (...args: unknown[]) => fetchUrl(...args),
  bodySocket: async () => null,
}));
const { fetchEPG } = await import('../guide-data/loaders');
const { parseXMLTVStream } = await import('../guide-data/workerRun');

const a: Connection = {
  id: 'a',
  createdAt: 1,
  type: 'xtream',
  name: 'A',
  server: 'http://a',
  username: 'u',
  password: 'secretpw',
};
const b: Connection = { id: 'b', createdAt: 2, type: 'm3u', name: 'B', playlistUrl: 'http://b/list.m3u' };
const channel: Channel = { id: 'xtream-1', name: 'One', streamUrl: 'http://a/live/u/secretpw/1.m3u8', number: 1 };
const programs: ProgramMap = new Map([
  ['xtream-1', [{ id: 'p', channelId: 'xtream-1', title: 'T', startTime: 0, endTime: 1 }]],
]);

function fakeDeps(saved: Connection[] = [a, b], active: string | null = 'a') {
  const calls: string[] = [];
  let list = saved.slice();
  let activeId = active;
  const deps: AppDeps = {
    migrateLegacyConnection: () => calls.push('migrate'),
    initTheme: () => calls.push('theme'),
    getActiveConnection: () => list.find((c) => c.id === activeId) ?? null,
    setActiveConnectionId: (id) => {
      activeId = id;
      calls.push('active ' + id);
    },
    saveConnection: (c) => {
      list = list.some((x) => x.id === c.id) ? list.map((x) => (x.id === c.id ? c : x)) : [...list, c];
      activeId = c.id;
      calls.push('save ' + c.id);
    },
    loadConnections: () => list.slice(),
    removeConnection: (id) => {
      list = list.filter((c) => c.id !== id);
      if (activeId === id) activeId = list[0]?.id ?? null;
      calls.push('remove ' + id);
    },
    fetchChannels: vi.fn(async (c: Connection) => ({
      data: { channels: [channel], programs: new Map() },
      activeConnection: { ...c, name: c.name + '!' },
    })),
    loadCachedEPG: vi.fn(async () => null),
    setConnectionScope: (id) => calls.push('scope ' + id),
    switchConnection: () => calls.push('store'),
    setEPGData: (d: GuideData) => calls.push('data ' + d.channels.length),
    setShowWithGuideOnly: (on) => calls.push('guide-only ' + on),
    allChannels: () => [channel],
    stopReminderChecker: () => calls.push('stop checker'),
    addRecentlyWatched: (id) => calls.push('recent ' + id),
    refreshEPG: vi.fn(async () => {}),
    afterNextPaint: (run) => run(),
    checkForUpdate: vi.fn(async () => null),
    announceUpdate: (v) => calls.push('announce ' + v),
  };
  return { deps, calls, list: () => list, active: () => activeId };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('start-up and connect', () => {
  test('connect runs its steps in order and starts the background guide load', async () => {
    const f = fakeDeps();
    const app = new AppController(f.deps);
    app.start();
    expect(app.getView().screen).toBe('loading');
    await settle();
    expect(f.calls).toEqual(['migrate', 'theme', 'stop checker', 'scope a', 'store', 'active a', 'data 1', 'save a']);
    expect(app.getView()).toMatchObject({ screen: 'ready', reminderStart: 1, connectError: null });
    expect(app.currentConnection()?.name).toBe('A!');
    expect(f.deps.refreshEPG).toHaveBeenCalledWith(expect.objectContaining({ name: 'A!' }), false, app.refreshHost);
  });

  test('a cached guide replaces the empty map and the refresh is told so', async () => {
    const f = fakeDeps();
    f.deps.loadCachedEPG = vi.fn(async () => programs);
    const app = new AppController(f.deps);
    app.start();
    await settle();
    expect(f.deps.refreshEPG).toHaveBeenCalledWith(expect.anything(), true, app.refreshHost);
  });

  test('a frame is drawn before the guide screen and again before the refresh; a connect in between drops the earlier refresh', async () => {
    const f = fakeDeps();
    const painted: Array<() => void> = [];
    f.deps.afterNextPaint = (run) => painted.push(run);
    const paint = async () => {
      for (const run of painted.splice(0)) run();
      await settle();
    };
    const app = new AppController(f.deps);
    app.start();
    await settle();
    expect(f.calls).toContain('data 1');
    expect(app.getView().screen).toBe('loading');
    await paint();
    expect(app.getView().screen).toBe('ready');
    expect(f.deps.refreshEPG).not.toHaveBeenCalled();
    app.switchAccount('b');
    await settle();
    await paint(); // the first connect's refresh is due, and the second connect's guide screen
    expect(f.deps.refreshEPG).not.toHaveBeenCalled();
    await paint();
    expect(f.deps.refreshEPG).toHaveBeenCalledTimes(1);
    expect(f.deps.refreshEPG).toHaveBeenCalledWith(expect.objectContaining({ id: 'b' }), false, app.refreshHost);
  });

  test('the cache read overlaps the channel load; a failed channel load decides even when the cache read fails too', async () => {
    const f = fakeDeps();
    let releaseChannels!: () => void;
    const channelsHeld = new Promise<void>((r) => (releaseChannels = r));
    const works = f.deps.fetchChannels;
    f.deps.fetchChannels = vi.fn(async (c: Connection) => {
      await channelsHeld;
      if (c.id === 'a') throw new Error('playlist gone');
      return works(c);
    });
    f.deps.loadCachedEPG = vi.fn(async () => {
      throw new Error('cache unreadable');
    });
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      const app = new AppController(f.deps);
      app.start();
      await settle();
      expect(f.deps.loadCachedEPG).toHaveBeenCalledWith(undefined, 'a');
      expect(app.getView().screen).toBe('loading');
      releaseChannels();
      await settle();
      await settle();
      expect(app.getView()).toMatchObject({ screen: 'onboarding', connectError: 'playlist gone' });
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });

  test("a playlist connection's cache read starts with its download, not once the body is in", async () => {
    const f = fakeDeps([b], 'b');
    let finish!: () => void;
    const held = new Promise<void>((r) => (finish = r));
    const works = f.deps.fetchChannels;
    f.deps.fetchChannels = vi.fn(async (c: Connection) => {
      await held;
      return works(c);
    });
    const app = new AppController(f.deps);
    app.start();
    await settle();
    expect(f.deps.loadCachedEPG).toHaveBeenCalledWith(undefined, 'b');
    finish();
    for (let i = 0; i < 4; i++) await settle();
    expect(f.deps.loadCachedEPG).toHaveBeenCalledTimes(1);
    expect(app.getView().screen).toBe('ready');
  });

  test.each([
    ['no saved connection', [], null, []],
    // An active record of a type a newer build added is skipped by the reader: it names none here.
    ['an active id that names none this build can read', [a], 'newer-type', [{ id: 'a', name: 'A' }]],
    [
      'connections without an active id',
      [a, b],
      null,
      [
        { id: 'a', name: 'A' },
        { id: 'b', name: 'B' },
      ],
    ],
  ])('%s leads to the wizard without a connect, offering the readable saved ones', (_what, saved, active, offered) => {
    const f = fakeDeps(saved as Connection[], active as string | null);
    const app = new AppController(f.deps);
    app.start();
    expect(app.getView()).toMatchObject({
      screen: 'onboarding',
      otherConnections: offered,
      connectError: offered.length > 0 ? NO_USABLE_ACTIVE_TEXT : null,
      canRetry: false,
    });
    expect(f.deps.fetchChannels).not.toHaveBeenCalled();
    if (offered.length > 0) {
      app.switchAccount(offered[0].id);
      expect(f.deps.fetchChannels).toHaveBeenCalledWith(expect.objectContaining({ id: offered[0].id }));
    }
  });

  test('a second start (strict mode remount) neither migrates nor connects again', async () => {
    const f = fakeDeps();
    const app = new AppController(f.deps);
    app.start();
    app.stop();
    app.start();
    await settle();
    expect(f.calls.filter((c) => c === 'migrate')).toHaveLength(1);
    expect(f.deps.fetchChannels).toHaveBeenCalledTimes(1);
  });

  test('a failed connect shows the wizard with the redacted reason; retry connects once the server answers', async () => {
    const f = fakeDeps();
    const fetch = vi.fn(async () => {
      throw new Error('All 1 servers failed. Last error: http://a/player_api.php?username=u&password=secretpw refused');
    });
    f.deps.fetchChannels = fetch;
    const app = new AppController(f.deps);
    app.start();
    await settle();
    const view = app.getView();
    expect(view).toMatchObject({ screen: 'onboarding', isAddingConnection: false });
    expect(view.connectError).toContain('All 1 servers failed');
    expect(view.connectError).not.toContain('secretpw');
    const logged = (console.warn as unknown as { mock: { calls: unknown[][] } }).mock.calls.flat().join(' ');
    expect(logged).toContain('Connection failed:');
    expect(logged).not.toContain('secretpw');
    expect(f.active()).toBe('a');
    expect(f.list()).toEqual([a, b]);
    f.deps.fetchChannels = vi.fn(async (c: Connection) => ({
      data: { channels: [channel], programs: new Map() },
      activeConnection: c,
    }));
    app.retryConnect();
    await settle();
    expect(app.getView()).toMatchObject({ screen: 'ready', connectError: null });
  });

  test('a failed connect offers every other saved connection by its display name; choosing one connects it', async () => {
    const unnamed: Connection = {
      id: 'c',
      createdAt: 3,
      type: 'm3u',
      name: 'M3U Playlist',
      playlistUrl: 'http://c.example/l.m3u',
    };
    const f = fakeDeps([a, b, unnamed], 'a');
    const works = f.deps.fetchChannels;
    f.deps.fetchChannels = vi.fn(async (c: Connection) => {
      if (c.id === 'a') throw new Error('No answer from the server within 20 seconds');
      return works(c);
    });
    const app = new AppController(f.deps);
    app.start();
    await settle();
    expect(app.getView()).toMatchObject({
      screen: 'onboarding',
      connectError: 'No answer from the server within 20 seconds',
      otherConnections: [
        { id: 'b', name: 'B' },
        { id: 'c', name: 'c.example' },
      ],
    });
    app.switchAccount('c');
    await settle();
    expect(app.getView()).toMatchObject({ screen: 'ready', connectError: null, otherConnections: [] });
    expect(f.active()).toBe('c');
  });

  test('a failed connect with no other saved connection offers none', async () => {
    const f = fakeDeps([a], 'a');
    f.deps.fetchChannels = vi.fn(async () => {
      throw new Error('down');
    });
    const app = new AppController(f.deps);
    app.start();
    await settle();
    expect(app.getView().otherConnections).toEqual([]);
  });

  test('a storage write that throws inside connect still leaves the loading screen', async () => {
    const f = fakeDeps();
    f.deps.setActiveConnectionId = () => {
      throw new DOMException('quota', 'QuotaExceededError');
    };
    const app = new AppController(f.deps);
    app.start();
    await settle();
    expect(app.getView().screen).toBe('onboarding');
  });
});

describe('operations on the ready screen', () => {
  async function ready(saved: Connection[] = [a, b]) {
    const f = fakeDeps(saved);
    const app = new AppController(f.deps);
    app.start();
    await settle();
    f.calls.length = 0;
    return { f, app };
  }

  test.each([
    ['the playing channel again: left alone', 'u1', 'xtream-1', false],
    ['the same id with another stream (another connection\'s "m3u-5"): played', 'u1-other', 'xtream-1', true],
    ['another channel: played', 'u2', 'xtream-2', true],
  ])('play records the channel every time; %s', async (_what, url, id, switches) => {
    const { f, app } = await ready();
    app.play('u1', 'One', 'xtream-1');
    const first = app.getView().nowPlaying;
    app.play(url, 'Next', id);
    expect(f.calls).toEqual(['recent xtream-1', `recent ${id}`]);
    if (switches) expect(app.getView().nowPlaying).toEqual({ url, channelName: 'Next', channelId: id });
    else expect(app.getView().nowPlaying).toBe(first);
  });

  test('a recently-watched list that storage refuses still opens the player, and is logged', async () => {
    const { f, app } = await ready();
    f.deps.addRecentlyWatched = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
    expect(() => app.play('u1', 'One', 'xtream-1')).not.toThrow();
    expect(app.getView().nowPlaying).toEqual({ url: 'u1', channelName: 'One', channelId: 'xtream-1' });
    expect(console.warn).toHaveBeenCalledWith(
      'Saving the recently watched list failed:',
      'The quota has been exceeded.',
    );
  });

  test('finishing the add-connection wizard closes the player and information panel of the connection before', async () => {
    const { app } = await ready();
    app.play('u', 'One', 'xtream-1');
    app.showChannelInfo();
    app.addConnection();
    expect(app.getView().nowPlaying).toMatchObject({ channelId: 'xtream-1' });
    app.completeOnboarding(b, { channels: [channel], programs: new Map() });
    expect(app.getView()).toMatchObject({ screen: 'ready', nowPlaying: null, infoChannel: null });
  });

  test.each([
    [
      'finishing the add-connection wizard',
      (app: AppController) => app.completeOnboarding(b, { channels: [channel], programs: new Map() }),
    ],
    ['switching to another connection', (app: AppController) => app.switchAccount('b')],
  ])('%s takes the status text of the guide before off at once', async (_what, change) => {
    const { app } = await ready();
    app.refreshHost.setEpgStatus('Downloading EPG data...');
    change(app);
    expect(app.getView().epgStatus).toBeNull();
  });

  test('channel information opens only for a channel still in the list', async () => {
    const { app } = await ready();
    app.showChannelInfo();
    expect(app.getView().infoChannel).toBeNull();
    app.play('u', 'Gone', 'xtream-9');
    app.showChannelInfo();
    expect(app.getView().infoChannel).toBeNull();
    app.play('u', 'One', 'xtream-1');
    app.showChannelInfo();
    expect(app.getView().infoChannel).toBe(channel);
  });

  test('removing a connection not in use changes nothing on screen', async () => {
    const { f, app } = await ready();
    const before = app.getView();
    app.removeAccount('b');
    expect(app.getView()).toBe(before);
    expect(f.deps.fetchChannels).toHaveBeenCalledTimes(1);
  });

  test('removing the connection in use connects the first remaining one', async () => {
    const { f, app } = await ready([a, b]);
    app.play('u', 'One', 'xtream-1');
    app.removeAccount('a');
    expect(app.getView()).toMatchObject({ screen: 'loading', nowPlaying: null });
    await settle();
    expect(f.deps.fetchChannels).toHaveBeenLastCalledWith(b);
    expect(app.getView().screen).toBe('ready');
  });

  test('removing the last connection closes the player and the information panel and empties the guide', async () => {
    const { f, app } = await ready([a]);
    app.play('u', 'One', 'xtream-1');
    app.showChannelInfo();
    app.removeAccount('a');
    expect(app.getView()).toMatchObject({
      screen: 'onboarding',
      isAddingConnection: false,
      nowPlaying: null,
      infoChannel: null,
    });
    expect(f.calls).toEqual(['recent xtream-1', 'remove a', 'stop checker', 'data 0']);
    expect(app.currentConnection()).toBeNull();
  });

  test('switching to the connection in use loads it again; an unknown id does nothing', async () => {
    const { f, app } = await ready();
    app.switchAccount('zzz');
    expect(app.getView().screen).toBe('ready');
    app.switchAccount('a');
    expect(app.getView().screen).toBe('loading');
    await settle();
    expect(f.deps.fetchChannels).toHaveBeenCalledTimes(2);
  });

  test('adding keeps the player; cancelling reconnects the stored active connection from scratch', async () => {
    const { f, app } = await ready();
    app.play('u', 'One', 'xtream-1');
    app.addConnection();
    expect(app.getView()).toMatchObject({
      screen: 'onboarding',
      isAddingConnection: true,
      nowPlaying: { channelId: 'xtream-1' },
    });
    app.cancelAddConnection();
    expect(app.getView()).toMatchObject({ screen: 'loading', isAddingConnection: false, nowPlaying: null });
    await settle();
    expect(f.deps.fetchChannels).toHaveBeenCalledTimes(2);
  });

  test('onboarding completion saves, scopes, fills the store and turns the guide filter on only with programmes', async () => {
    const { f, app } = await ready();
    const before = app.connectionGeneration();
    app.completeOnboarding(b, { channels: [channel], programs });
    expect(f.calls).toEqual(['save b', 'scope b', 'store', 'data 1', 'guide-only true']);
    expect(app.connectionGeneration()).toBe(before + 1);
    expect(app.getView()).toMatchObject({ screen: 'ready', isAddingConnection: false, reminderStart: 2 });
    f.calls.length = 0;
    app.completeOnboarding(a, { channels: [channel], programs: new Map() });
    expect(f.calls).not.toContain('guide-only true');
    expect(f.deps.refreshEPG).toHaveBeenCalledTimes(1);
  });
});

describe('start-up with a choice from the recovery screen', () => {
  test.each([
    ['another saved connection: connects it, not the stored active one', { kind: 'connect', id: 'b' } as const, 'b'],
    ['the wizard: shows it and connects nothing', { kind: 'wizard' } as const, null],
    ['a connection no longer saved: the wizard', { kind: 'connect', id: 'gone' } as const, null],
  ])('%s', async (_what, choice, connected) => {
    const f = fakeDeps([a, b], 'a');
    const app = new AppController(f.deps);
    app.start(choice);
    await settle();
    expect(f.calls.filter((c) => c.startsWith('active '))).toEqual(connected ? [`active ${connected}`] : []);
    expect(app.getView().screen).toBe(connected ? 'ready' : 'onboarding');
  });
});

describe('stop', () => {
  test.each([
    ['merges into the store while the app runs', false, 1],
    ['is dropped once the app has stopped, even with a new app on the store', true, 0],
  ])('a late guide refresh %s', async (_what, stopped, merged) => {
    useGuideStore.getState().setEPGData({ channels: [], programs: new Map() });
    let release!: (map: ProgramMap) => void;
    const f = fakeDeps();
    f.deps.refreshEPG = (c, cached, host) =>
      refreshEPG(c, cached, host, () => new Promise<ProgramMap>((r) => (release = r)));
    const crashed = new AppController(f.deps);
    crashed.start();
    await settle();
    expect(release).toBeDefined();
    if (stopped) {
      crashed.stop();
      new AppController(fakeDeps().deps).start({ kind: 'connect', id: 'b' });
      await settle();
    }
    release(programs);
    await settle();
    expect(useGuideStore.getState().programsByChannel.size).toBe(merged);
  });
});

describe('a connect that ends late', () => {
  test.each([
    ['after its app stopped (the recovery screen started a new one)', 'stop'],
    ['after another connect put a newer connection in use', 'connect'],
  ] as const)('writes nothing %s', async (_what, by) => {
    const f = fakeDeps();
    let release!: () => void;
    const slow = f.deps.fetchChannels;
    f.deps.fetchChannels = vi.fn(async (c: Connection) => {
      if (c.id === 'a') await new Promise<void>((r) => (release = r));
      return slow(c);
    });
    const app = new AppController(f.deps);
    app.start();
    await settle();
    if (by === 'stop') app.stop();
    else await app.connect(b);
    const before = f.calls.length;
    release();
    await settle();
    expect(f.calls.slice(before)).toEqual([]);
    expect(app.getView().screen).toBe(by === 'stop' ? 'loading' : 'ready');
    if (by === 'connect') expect(app.currentConnection()?.id).toBe('b');
  });
});

describe('start-up update check', () => {
  test('an update found after five seconds is logged and announced; a failed check is no update', async () => {
    vi.useFakeTimers();
    const f = fakeDeps([], null);
    f.deps.checkForUpdate = vi.fn(async () => ({ version: '0.6.0' }));
    const app = new AppController(f.deps);
    app.start();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS - 1);
    expect(f.deps.checkForUpdate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(f.calls).toContain('announce 0.6.0');
    expect(console.log).toHaveBeenCalledWith('[Updater] Update available: v0.6.0');

    const g = fakeDeps([], null);
    g.deps.checkForUpdate = vi.fn(async () => {
      throw 'feed down';
    });
    new AppController(g.deps).start();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS);
    expect(g.calls.some((c) => c.startsWith('announce'))).toBe(false);
  });

  test('unmounting before five seconds clears the timer', async () => {
    vi.useFakeTimers();
    const f = fakeDeps([], null);
    const app = new AppController(f.deps);
    app.start();
    app.stop();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS * 2);
    expect(f.deps.checkForUpdate).not.toHaveBeenCalled();
  });
});

describe('a guide refresh no longer wanted', () => {
  test.each([
    ['superseded by a connect of another connection', [a, b], (app: AppController) => app.switchAccount('b')],
    ['after stop', [a, b], (app: AppController) => app.stop()],
    ['its connection removed, the last one', [a], (app: AppController) => app.removeAccount('a')],
  ])('%s ends its download and every worker at once', async (_what, saved, end) => {
    let cancelled = false;
    let requestSignal: AbortSignal | undefined;
    fetchUrl.mockImplementationOnce(async (_url: string, init: { signal: AbortSignal }) => {
      requestSignal = init.signal;
      const body = new ReadableStream<Uint8Array>({
        start: (c) => c.enqueue(new TextEncoder().encode('<?xml version="1.0"?><tv>')),
        pull: () => new Promise(() => {}),
        cancel: () => void (cancelled = true),
      });
      return { status: 200, ok: true, body, headers: new Headers() };
    });
    let made = 0;
    const ended = new Set<number>();
    const createWorker = () => {
      const id = made++;
      return { postMessage() {}, terminate: () => ended.add(id) } as unknown as Worker;
    };
    const f = fakeDeps(saved);
    let refresh: Promise<void> | undefined;
    f.deps.refreshEPG = (c, cached, host) =>
      (refresh = refreshEPG(c, cached, host, (conn, progress, options) =>
        fetchEPG(conn, progress, {
          ...options,
          parse: (body, o) => parseXMLTVStream(body, { ...o, createWorker, helpers: 2 }),
        }),
      ));
    const app = new AppController(f.deps);
    const texts: Array<string | null> = [];
    app.subscribe(() => texts.push(app.getView().epgStatus));
    app.start();
    await vi.waitFor(() => expect(made).toBe(3));
    end(app);
    await vi.waitFor(() => expect(ended.size).toBe(3));
    await refresh;
    expect(requestSignal!.aborted).toBe(true);
    expect(cancelled).toBe(true);
    // Its end is no failure of the guide anyone still looks at.
    expect(texts.filter((t) => t?.includes('failed'))).toEqual([]);
  });
});
