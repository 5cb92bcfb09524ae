// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Connection } from '../platform/connections';
import { useGuideStore } from '../guide-state/store';
import { registerApplyFollows } from '../guide-data/follows';
import { EPG_STATUS_CLEAR_MS, refreshEPG, startEPGRefreshTimer, type GuideFetcher } from './refresh';
import type { ProgramMap } from '../guide-data/types';
import { setConnectionScope } from '../platform/storage';
import { connection } from '../../tests/builders';

const conn: Connection = connection('c1', {
  type: 'xtream',
  name: 'X',
  server: 'http://h',
  username: 'u',
  password: 'secretpw',
});
const map: ProgramMap = new Map([['a', [{ id: 'a-1', channelId: 'a', title: 'T', startTime: 1, endTime: 2 }]]]);

/** The status line over time: [ms since the host was made, text]. */
function host(start = 1) {
  const texts: Array<string | null> = [];
  const timeline: Array<[number, string | null]> = [];
  const t0 = Date.now();
  let generation = start;
  let end = new AbortController();
  return {
    texts,
    timeline,
    bump: () => {
      generation++;
      end.abort();
      end = new AbortController();
    },
    host: {
      generation: () => generation,
      signal: () => end.signal,
      setEpgStatus: (t: string | null) => {
        texts.push(t);
        timeline.push([Date.now() - t0, t]);
      },
    },
  };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

beforeEach(() => {
  setConnectionScope('c1');
  useGuideStore.getState().switchConnection();
  useGuideStore
    .getState()
    .setEPGData({ channels: [{ id: 'm3u-0', epgId: 'a', name: 'A', streamUrl: 'u', number: 1 }], programs: new Map() });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  registerApplyFollows(null);
  vi.useRealTimers();
});

describe('refreshEPG', () => {
  beforeEach(() => vi.useFakeTimers());

  test('shows every text in order, each for its time, merging as soon as the guide is in', async () => {
    const h = host();
    const follows = vi.fn(() => 2);
    registerApplyFollows(follows);
    // As the loaders report: the first text in the task that starts the load, the last three
    // one after the other once the body is in.
    const fetcher: GuideFetcher = async (_c, progress) => {
      progress('Downloading EPG data...');
      await sleep(50);
      progress('Parsing EPG data...');
      progress('Caching guide data...');
      progress('EPG loaded: 250 channels with guide data');
      return map;
    };
    const running = refreshEPG(conn, true, h.host, fetcher);
    await vi.advanceTimersByTimeAsync(50);
    expect(useGuideStore.getState().programsByChannel.get('a')).toHaveLength(1);
    expect(follows).toHaveBeenCalledWith(map, new Map([['a', { id: 'm3u-0', name: 'A' }]]));
    expect(console.log).toHaveBeenCalledWith('Auto-created 2 reminders from followed shows');
    await vi.advanceTimersByTimeAsync(2_000);
    await running;
    expect(h.timeline).toEqual([
      [0, 'Refreshing guide data...'],
      [300, 'Downloading EPG data...'],
      [600, 'Parsing EPG data...'],
      [900, 'Caching guide data...'],
      [1200, 'EPG loaded: 250 channels with guide data'],
      [1500, null],
    ]);
  });

  /** Runs a refresh to its end and gives the status line over time. */
  async function timelineOf(target: Connection, cached: boolean, fetcher: GuideFetcher) {
    const h = host();
    const running = refreshEPG(target, cached, h.host, fetcher);
    await vi.advanceTimersByTimeAsync(10_000);
    await running;
    return h.timeline;
  }

  test('a slow download keeps its text up until the next one comes', async () => {
    const timeline = await timelineOf(conn, false, async (_c, progress) => {
      progress('Downloading EPG data...');
      await sleep(5_000);
      progress('EPG loaded: 1 channels with guide data');
      return map;
    });
    expect(timeline).toEqual([
      [0, 'Loading EPG...'],
      [300, 'Downloading EPG data...'],
      [5_000, 'EPG loaded: 1 channels with guide data'],
      [5_300, null],
    ]);
  });

  test('no guide: start text then cleared', async () => {
    const timeline = await timelineOf({ ...conn, type: 'free' }, false, async () => null);
    expect(timeline).toEqual([
      [0, 'Loading EPG...'],
      [300, null],
    ]);
    expect(useGuideStore.getState().epgLoaded).toBe(false);
  });

  test.each([
    [false, 'EPG load failed: EPG download failed: 404'],
    [true, 'EPG refresh failed — using cached data'],
  ])('failure with cached=%s shows %s for eight seconds', async (cached, text) => {
    const h = host();
    await refreshEPG(conn, cached, h.host, async () => {
      throw new Error('EPG download failed: 404');
    });
    await vi.advanceTimersByTimeAsync(EPG_STATUS_CLEAR_MS - 1);
    expect(h.texts.at(-1)).toBe(text);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.texts.at(-1)).toBeNull();
  });

  test('plain-text failures are shown without credentials', async () => {
    const h = host();
    await refreshEPG(conn, false, h.host, async () => {
      throw 'error sending request for url (http://h/xmltv.php?username=u&password=secretpw)';
    });
    await vi.advanceTimersByTimeAsync(300);
    expect(String(h.texts.at(-1))).toMatch(/^EPG load failed: error sending request/);
    expect(String(h.texts.at(-1))).not.toContain('secretpw');
  });

  test.each([
    { when: 'once its guide is merged, its texts still waiting their turn', waitMs: 0, merged: 1 },
    { when: 'before its guide is in', waitMs: 350, merged: 0 },
  ])('a connection replaced $when shows none of its texts after the switch', async ({ waitMs, merged }) => {
    const h = host();
    const running = refreshEPG(conn, false, h.host, async (_c, progress) => {
      progress('Downloading EPG data...');
      await sleep(waitMs);
      progress('Parsing EPG data...');
      return map;
    });
    await vi.advanceTimersByTimeAsync(100);
    h.bump();
    await vi.advanceTimersByTimeAsync(2_000);
    await running;
    expect(h.texts).toEqual(['Loading EPG...']);
    expect(useGuideStore.getState().programsByChannel.size).toBe(merged);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('one refresh at a time', () => {
  beforeEach(() => vi.useFakeTimers());

  test('a tick while the refresh is still downloading makes no second download; the next tick after it does', async () => {
    const h = host();
    let release!: () => void;
    const fetcher = vi.fn<GuideFetcher>(async () => {
      await new Promise<void>((r) => (release = r));
      return map;
    });
    const first = refreshEPG(conn, false, h.host, fetcher);
    const stop = startEPGRefreshTimer(
      () => conn,
      (c) => void refreshEPG(c, true, h.host, fetcher),
      1_000,
    );
    await vi.advanceTimersByTimeAsync(3_000);
    expect(fetcher).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(500);
    await first;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(fetcher).toHaveBeenCalledTimes(2);
    stop();
    release();
    await vi.advanceTimersByTimeAsync(2_000);
  });

  test('a refresh whose connection was replaced does not hold back the new one', async () => {
    const h = host();
    const fetcher = vi.fn<GuideFetcher>(() => new Promise<ProgramMap>(() => {}));
    void refreshEPG(conn, false, h.host, fetcher);
    void refreshEPG({ ...conn, id: 'c2' }, false, h.host, fetcher);
    h.bump();
    void refreshEPG(conn, false, h.host, fetcher);
    expect(fetcher).toHaveBeenCalledTimes(3);
  });
});

describe('four-hourly timer', () => {
  test('refreshes the current connection each period until stopped', () => {
    vi.useFakeTimers();
    const refresh = vi.fn();
    let current: Connection | null = conn;
    const stop = startEPGRefreshTimer(() => current, refresh);
    vi.advanceTimersByTime(14_400_000 - 1);
    expect(refresh).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(refresh).toHaveBeenCalledWith(conn);
    current = null;
    vi.advanceTimersByTime(14_400_000);
    expect(refresh).toHaveBeenCalledTimes(1);
    current = conn;
    stop();
    vi.advanceTimersByTime(3 * 14_400_000);
    expect(refresh).toHaveBeenCalledTimes(1);
  });
});
