// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  addNotificationHistory,
  clearNotificationHistory,
  countUnseenNotifications,
  createIdSource,
  formatNotificationAge,
  getNotificationHistory,
  isUpdateEntry,
  markNotificationsSeen,
  notify,
  registerToastSink,
  type ToastRequest,
  UNSAVED_NOTICE,
} from './notifications';
import { dropHeldWrites, setConnectionScope } from '../platform/storage';

const NOW = Date.UTC(2026, 2, 2, 12, 0, 0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  localStorage.clear();
  dropHeldWrites();
  setConnectionScope(null);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('history', () => {
  test('newest first, at most 50: the 51st entry pushes the oldest out', () => {
    for (let i = 1; i <= 51; i++) addNotificationHistory({ title: `T${i}`, body: 'b' });
    const list = getNotificationHistory();
    expect(list).toHaveLength(50);
    expect(list[0].title).toBe('T51');
    expect(list[49].title).toBe('T2');
  });

  test('entries made in one millisecond get different ids', () => {
    const a = addNotificationHistory({ title: 'A', body: '' });
    const b = addNotificationHistory({ title: 'B', body: '' });
    expect(a.timestamp).toBe(b.timestamp);
    expect(a.id).not.toBe(b.id);
    expect(Math.floor(a.id / 1000)).toBe(NOW);
  });

  test('ids wrap their counter at 1000', () => {
    const next = createIdSource();
    const ids = Array.from({ length: 1001 }, () => next(5));
    expect([ids[0], ids[999], ids[1000]]).toEqual([5000, 5999, 5000]);
  });

  test('seen flags, the unseen count, and a mark that writes only when something changed', () => {
    addNotificationHistory({ title: 'A', body: '' });
    addNotificationHistory({ title: 'B', body: '' });
    expect(countUnseenNotifications()).toBe(2);
    markNotificationsSeen();
    expect(countUnseenNotifications()).toBe(0);
    const setItem = vi.spyOn(localStorage, 'setItem');
    markNotificationsSeen();
    expect(setItem).not.toHaveBeenCalled();
  });

  test('clear empties only the current connection', () => {
    setConnectionScope('a');
    addNotificationHistory({ title: 'A', body: '' });
    setConnectionScope('b');
    addNotificationHistory({ title: 'B', body: '' });
    clearNotificationHistory();
    expect(getNotificationHistory()).toEqual([]);
    setConnectionScope('a');
    expect(getNotificationHistory().map((e) => e.title)).toEqual(['A']);
  });

  test.each([['{oops'], ['"text"'], ['{"title":"x"}']])('stored %s reads as an empty history', (raw) => {
    localStorage.setItem('velmora-notification-history', raw);
    expect(getNotificationHistory()).toEqual([]);
    expect(countUnseenNotifications()).toBe(0);
  });
});

describe('notify', () => {
  test('records first, then hands the same four values to the sink', () => {
    const seen: Array<[ToastRequest, number]> = [];
    const off = registerToastSink((t) => seen.push([t, getNotificationHistory().length]));
    notify('News', 'Starting in 5 minutes on One', 'c1', 'One');
    off();
    expect(seen).toEqual([
      [{ title: 'News', body: 'Starting in 5 minutes on One', channelId: 'c1', channelName: 'One' }, 1],
    ]);
  });

  test('without a sink it logs the line and still records', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    notify('News', 'Now playing on One', 'c1', 'One');
    expect(log).toHaveBeenCalledWith('[Notification] News: Now playing on One');
    expect(getNotificationHistory()).toHaveLength(1);
  });

  test('a refused history write still reaches the sink, and the history holds the entry for the run', () => {
    const sink = vi.fn();
    const off = registerToastSink(sink);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => notify('A', 'b')).not.toThrow();
    setItem.mockRestore();
    off();
    // The one notice that changes will not be kept, then the reminder (the latest, on top).
    expect(sink.mock.calls.map((c) => c[0].title)).toEqual([UNSAVED_NOTICE.title, 'A']);
    expect(getNotificationHistory().map((e) => e.title)).toEqual(['A']);
  });

  test('the notice raised while no host is mounted is shown by the next one', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    notify('A', 'b');
    setItem.mockRestore();
    const sink = vi.fn();
    const off = registerToastSink(sink);
    off();
    registerToastSink(sink)();
    expect(sink.mock.calls.map((c) => c[0].title)).toEqual([UNSAVED_NOTICE.title]);
  });

  test('a later sink replaces an earlier one; the earlier unregister leaves the later in place', () => {
    const first = vi.fn();
    const second = vi.fn();
    const offFirst = registerToastSink(first);
    const offSecond = registerToastSink(second);
    offFirst();
    notify('A', 'b');
    offSecond();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    notify('B', 'b');
    expect(first).not.toHaveBeenCalled();
    expect(second.mock.calls.map((c) => c[0].title)).toEqual(['A']);
  });
});

describe('update entries', () => {
  test.each([
    ['the update notice', { title: 'Update Available: v0.6.0' }, true],
    ['a reminder of a programme titled like one', { title: 'Update Available: The Film', channelId: 'c1' }, false],
    ['a reminder', { title: 'News', channelId: 'c1' }, false],
  ])('%s gets Update: %s', (_what, entry, expected) => {
    expect(isUpdateEntry(entry)).toBe(expected);
  });
});

describe('age texts', () => {
  test.each([
    [30 * 1000, 'Just now'],
    [59.9 * 1000, 'Just now'],
    [60 * 1000, '1m ago'],
    [59 * 60_000, '59m ago'],
    [60 * 60_000, '1h ago'],
    [23 * 3_600_000 + 59 * 60_000, '23h ago'],
    [24 * 3_600_000, '1d ago'],
    [47 * 3_600_000, '1d ago'],
    [48 * 3_600_000, '2d ago'],
  ])('%d ms ago reads %s', (ago, text) => {
    expect(formatNotificationAge(NOW - ago, NOW)).toBe(text);
  });
});
