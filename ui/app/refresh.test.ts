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

function host(start = 1) {
  const texts: Array<string | null> = [];
  let generation = start;
  return {
    texts,
    bump: () => generation++,
    host: { generation: () => generation, setEpgStatus: (t: string | null) => texts.push(t) },
  };
}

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
  test('shows progress, merges, applies follows, clears', async () => {
    const h = host();
    const follows = vi.fn(() => 2);
    registerApplyFollows(follows);
    const fetcher: GuideFetcher = async (_c, progress) => {
      progress('Downloading EPG data...');
      return map;
    };
    await refreshEPG(conn, true, h.host, fetcher);
    expect(h.texts).toEqual(['Refreshing guide data...', 'Downloading EPG data...', null]);
    expect(useGuideStore.getState().programsByChannel.get('a')).toHaveLength(1);
    expect(follows).toHaveBeenCalledWith(map, new Map([['a', { id: 'm3u-0', name: 'A' }]]));
    expect(console.log).toHaveBeenCalledWith('Auto-created 2 reminders from followed shows');
  });

  test('no guide: start text then cleared', async () => {
    const h = host();
    await refreshEPG({ ...conn, type: 'free' }, false, h.host, async () => null);
    expect(h.texts).toEqual(['Loading EPG...', null]);
    expect(useGuideStore.getState().epgLoaded).toBe(false);
  });

  test.each([
    [false, 'EPG load failed: EPG download failed: 404'],
    [true, 'EPG refresh failed — using cached data'],
  ])('failure with cached=%s shows %s for eight seconds', async (cached, text) => {
    vi.useFakeTimers();
    const h = host();
    await refreshEPG(conn, cached, h.host, async () => {
      throw new Error('EPG download failed: 404');
    });
    expect(h.texts.at(-1)).toBe(text);
    vi.advanceTimersByTime(EPG_STATUS_CLEAR_MS);
    expect(h.texts.at(-1)).toBeNull();
  });

  test('plain-text failures are shown without credentials', async () => {
    const h = host();
    await refreshEPG(conn, false, h.host, async () => {
      throw 'error sending request for url (http://h/xmltv.php?username=u&password=secretpw)';
    });
    expect(String(h.texts.at(-1))).toMatch(/^EPG load failed: error sending request/);
    expect(String(h.texts.at(-1))).not.toContain('secretpw');
  });

  test('a replaced connection drops progress, result and failure', async () => {
    const h = host();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const running = refreshEPG(conn, false, h.host, async (_c, progress) => {
      await gate;
      progress('Parsing EPG data...');
      return map;
    });
    h.bump();
    release();
    await running;
    expect(h.texts).toEqual(['Loading EPG...']);
    expect(useGuideStore.getState().programsByChannel.size).toBe(0);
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
