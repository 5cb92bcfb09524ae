// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { applyFollows as applyFollowsHook } from '../guide-data/follows';
import type { Program } from '../guide-data/types';
import { getNotificationHistory, registerToastSink, type ToastRequest } from './notifications';
import {
  addReminder,
  applyFollows,
  checkReminders,
  followKey,
  followShow,
  getFollows,
  getReminders,
  listReminders,
  hasReminder,
  isFollowing,
  isReminderCheckerRunning,
  normalizeTitle,
  remindAllAirings,
  removeReminder,
  startReminderChecker,
  stopReminderChecker,
  unfollowShow,
  type Reminder,
} from './reminders';
import { dropHeldWrites, setConnectionScope } from '../platform/storage';
import { programme } from '../../tests/builders';

const MIN = 60_000;
const EIGHT_PM = Date.UTC(2026, 2, 2, 20, 0, 0);

function at(ms: number) {
  vi.setSystemTime(ms);
}

function prog(channelId: string, title: string, startTime: number, minutes = 30): Program {
  return programme(channelId, startTime, startTime + minutes * MIN, { title });
}

function stored(key: string): unknown {
  const text = localStorage.getItem(key);
  return text === null ? null : JSON.parse(text);
}

let toasts: ToastRequest[];
let unregister: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  at(EIGHT_PM - 60 * MIN);
  localStorage.clear();
  dropHeldWrites();
  setConnectionScope(null);
  toasts = [];
  unregister = registerToastSink((t) => toasts.push(t));
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  stopReminderChecker();
  unregister();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('reminders', () => {
  test('an add gives the id of channel and start, default lead, not notified', () => {
    const r = addReminder('News', 'BBC One', 'm3u-1', EIGHT_PM, EIGHT_PM + 30 * MIN);
    expect(r).toEqual({
      id: `m3u-1-${EIGHT_PM}`,
      programTitle: 'News',
      channelName: 'BBC One',
      channelId: 'm3u-1',
      startTime: EIGHT_PM,
      endTime: EIGHT_PM + 30 * MIN,
      leadTime: 300_000,
      notified: false,
    });
    expect(hasReminder('m3u-1', EIGHT_PM)).toBe(true);
    expect(hasReminder('m3u-2', EIGHT_PM)).toBe(false);
  });

  test('adding twice for one channel and start returns the first and writes nothing', () => {
    const first = addReminder('News', 'BBC One', 'm3u-1', EIGHT_PM, EIGHT_PM + 30 * MIN);
    const before = localStorage.getItem('velmora-reminders');
    const second = addReminder('Other title', 'BBC One', 'm3u-1', EIGHT_PM, EIGHT_PM + 60 * MIN, 60_000);
    expect(second).toEqual(first);
    expect(localStorage.getItem('velmora-reminders')).toBe(before);
  });

  test('remove writes the list without that id', () => {
    addReminder('A', 'C', 'c', EIGHT_PM, EIGHT_PM + MIN);
    addReminder('B', 'C', 'c', EIGHT_PM + MIN, EIGHT_PM + 2 * MIN);
    removeReminder(`c-${EIGHT_PM}`);
    expect(getReminders().map((r) => r.programTitle)).toEqual(['B']);
  });

  test.each([['exactly one hour ago', 60 * MIN, false] as const, ['59 minutes ago', 59 * MIN, true] as const])(
    'a reminder that ended %s (kept: %s)',
    (_what, agoMs, stays) => {
      at(EIGHT_PM + 3 * 60 * MIN);
      addReminder('Old', 'C', 'c', EIGHT_PM, EIGHT_PM + 3 * 60 * MIN - agoMs);
      addReminder('Later', 'C', 'c', EIGHT_PM + 4 * 60 * MIN, EIGHT_PM + 5 * 60 * MIN);
      expect(getReminders().map((r) => r.programTitle)).toEqual(stays ? ['Old', 'Later'] : ['Later']);
      // what getReminders dropped has left storage; hasReminder reads everything stored
      expect(hasReminder('c', EIGHT_PM)).toBe(stays);
    },
  );

  test('listReminders leaves ended ones out without writing; a refused pruning holds for the run', () => {
    at(EIGHT_PM + 3 * 60 * MIN);
    addReminder('Old', 'C', 'c', EIGHT_PM, EIGHT_PM + 60 * MIN);
    addReminder('Later', 'C', 'c', EIGHT_PM + 4 * 60 * MIN, EIGHT_PM + 5 * 60 * MIN);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    try {
      expect(listReminders().map((r) => r.programTitle)).toEqual(['Later']);
      expect(setItem).not.toHaveBeenCalled();
      expect(getReminders().map((r) => r.programTitle)).toEqual(['Later']);
      expect(setItem).toHaveBeenCalledTimes(1);
      expect(hasReminder('c', EIGHT_PM)).toBe(false);
      expect(stored('velmora-reminders')).toHaveLength(2);
    } finally {
      setItem.mockRestore();
      warn.mockRestore();
    }
    // The next write that storage takes stores the held pruning too.
    addReminder('Film', 'C', 'c', EIGHT_PM + 6 * 60 * MIN, EIGHT_PM + 7 * 60 * MIN);
    expect((stored('velmora-reminders') as Reminder[]).map((r) => r.programTitle)).toEqual(['Later', 'Film']);
  });

  test('announces once; a second pass in the window stays quiet', () => {
    addReminder('News', 'BBC One', 'm3u-1', EIGHT_PM, EIGHT_PM + 30 * MIN);
    at(EIGHT_PM - 4 * MIN);
    checkReminders();
    at(EIGHT_PM - 3 * MIN);
    checkReminders();
    expect(toasts).toHaveLength(1);
  });

  test('a failing notify is logged and still marks the reminder, so it never repeats', () => {
    addReminder('News', 'BBC One', 'm3u-1', EIGHT_PM, EIGHT_PM + 30 * MIN);
    unregister();
    unregister = registerToastSink(() => {
      throw new Error('sink broke');
    });
    at(EIGHT_PM - MIN);
    checkReminders();
    checkReminders();
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(vi.mocked(console.warn).mock.calls[0][0]).toBe('[Reminders] Failed to send notification:');
    expect(getReminders()[0].notified).toBe(true);
  });

  test('a refused history and final write still toast once: the reminder stays announced for the run', () => {
    addReminder('News', 'BBC One', 'm3u-1', EIGHT_PM, EIGHT_PM + 30 * MIN);
    at(EIGHT_PM - MIN);
    const real = localStorage.setItem.bind(localStorage);
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation((key, value) => {
      if (/^velmora-(reminders|notification-history)/.test(key)) throw new Error('quota');
      real(key, value);
    });
    try {
      expect(() => checkReminders()).not.toThrow();
      at(EIGHT_PM - MIN + 30_000);
      checkReminders();
      expect(toasts.filter((t) => t.title === 'News')).toHaveLength(1);
      expect(getReminders()[0].notified).toBe(true);
      expect(getNotificationHistory().map((e) => e.title)).toEqual(['News']);
      expect((stored('velmora-reminders') as Reminder[])[0].notified).toBe(false);
    } finally {
      setItem.mockRestore();
    }
  });

  test('starting twice runs one pass at the first start and keeps one interval', () => {
    addReminder('A', 'C', 'c', EIGHT_PM, EIGHT_PM + 30 * MIN);
    addReminder('B', 'C', 'c', EIGHT_PM + 30 * MIN, EIGHT_PM + 60 * MIN);
    at(EIGHT_PM - MIN);
    const setInterval = vi.spyOn(globalThis, 'setInterval');
    startReminderChecker();
    startReminderChecker();
    expect(setInterval).toHaveBeenCalledTimes(1);
    expect(toasts.map((t) => t.title)).toEqual(['A']);
    vi.advanceTimersByTime(26 * MIN); // B falls due at 20:25
    expect(toasts.map((t) => t.title)).toEqual(['A', 'B']);
    stopReminderChecker();
    expect(isReminderCheckerRunning()).toBe(false);
  });

  test('a start whose first pass cannot write keeps the checker running and does not throw', () => {
    addReminder('A', 'C', 'c', EIGHT_PM, EIGHT_PM + 30 * MIN);
    at(EIGHT_PM - MIN);
    const real = localStorage.setItem.bind(localStorage);
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation((key, value) => {
      if (key === 'velmora-reminders') throw new Error('quota');
      real(key, value);
    });
    expect(() => startReminderChecker()).not.toThrow();
    expect(isReminderCheckerRunning()).toBe(true);
    setItem.mockRestore();
    vi.advanceTimersByTime(30_000);
    expect(getReminders()[0].notified).toBe(true);
  });
});

describe('follows', () => {
  test('normalising and the follow key', () => {
    expect(normalizeTitle('  The NEWS \n')).toBe('the news');
    expect(followKey(' Ünïcode İstanbul ', 'xtream-7')).toBe('ünïcode i̇stanbul::xtream-7');
  });

  test.each([
    ['capital letters and blanks, same channel', '  THE news ', 'm3u-1', true],
    ['same title, other channel', 'The News', 'm3u-2', false],
    ['other title', 'The News 2', 'm3u-1', false],
  ])('following again: %s', (_what, title, channelId, same) => {
    const first = followShow('The News', 'm3u-1', 'BBC One');
    const second = followShow(title, channelId, 'X');
    expect(second.id === first.id).toBe(same);
    expect(getFollows()).toHaveLength(same ? 1 : 2);
    expect(first.id).toMatch(/^follow-\d+-[0-9a-z]{1,4}$/);
    expect(first.title).toBe('The News');
  });

  test('isFollowing by the matching rule', () => {
    followShow('The News', 'm3u-1', 'BBC One');
    expect(isFollowing('the news ', 'm3u-1')).toBe(true);
    expect(isFollowing('The News', 'm3u-10')).toBe(false);
  });

  test('unfollowing removes future un-notified reminders of the show, hand-set ones too', () => {
    at(EIGHT_PM);
    const follow = followShow('News', 'c1', 'One');
    const reminders: Reminder[] = [
      { ...addReminder('News', 'One', 'c1', EIGHT_PM - 10 * MIN, EIGHT_PM + 20 * MIN) }, // started
      { ...addReminder('news', 'One', 'c1', EIGHT_PM + 60 * MIN, EIGHT_PM + 90 * MIN) }, // future: goes
      { ...addReminder(' NEWS ', 'One', 'c1', EIGHT_PM + 120 * MIN, EIGHT_PM + 150 * MIN) }, // hand-set: goes
      { ...addReminder('News', 'Two', 'c2', EIGHT_PM + 60 * MIN, EIGHT_PM + 90 * MIN) }, // other channel
      { ...addReminder('Sport', 'One', 'c1', EIGHT_PM + 30 * MIN, EIGHT_PM + 60 * MIN) }, // other show
    ];
    // one future airing already fired
    const list = JSON.parse(localStorage.getItem('velmora-reminders')!) as Reminder[];
    list.push({ ...reminders[1], id: `c1-${EIGHT_PM + MIN}`, startTime: EIGHT_PM + MIN, notified: true });
    localStorage.setItem('velmora-reminders', JSON.stringify(list));

    unfollowShow(follow.id);
    expect(getFollows()).toEqual([]);
    expect(getReminders().map((r) => r.id)).toEqual([
      `c1-${EIGHT_PM - 10 * MIN}`,
      `c2-${EIGHT_PM + 60 * MIN}`,
      `c1-${EIGHT_PM + 30 * MIN}`,
      `c1-${EIGHT_PM + MIN}`,
    ]);
  });

  test('unfollowing an unknown id leaves the reminders untouched and still writes the follows', () => {
    addReminder('News', 'One', 'c1', EIGHT_PM, EIGHT_PM + MIN);
    const before = localStorage.getItem('velmora-reminders');
    const setItem = vi.spyOn(localStorage, 'setItem');
    unfollowShow('follow-nope');
    expect(setItem.mock.calls.map((c) => c[0])).toEqual(['velmora-follows']);
    expect(localStorage.getItem('velmora-reminders')).toBe(before);
  });
});

describe('applying follows', () => {
  const programs = new Map<string, Program[]>([
    [
      'bbc1.uk',
      [
        prog('bbc1.uk', 'News', EIGHT_PM - 30 * MIN),
        prog('bbc1.uk', 'news ', EIGHT_PM),
        prog('bbc1.uk', 'Film', EIGHT_PM + 30 * MIN),
        prog('bbc1.uk', 'NEWS', EIGHT_PM + 90 * MIN),
      ],
    ],
    ['m3u-2', [prog('m3u-2', 'News', EIGHT_PM)]],
  ]);
  const channels = new Map([
    ['bbc1.uk', { id: 'm3u-1', name: 'BBC One' }],
    ['m3u-2', { id: 'm3u-2', name: 'Two' }],
  ]);

  test('with no follows it returns 0 and reads or writes no reminders', () => {
    const getItem = vi.spyOn(localStorage, 'getItem');
    const setItem = vi.spyOn(localStorage, 'setItem');
    expect(applyFollows(programs, channels)).toBe(0);
    expect(getItem.mock.calls.map((c) => c[0])).toEqual(['velmora-follows']);
    expect(setItem).not.toHaveBeenCalled();
  });

  test('creates one reminder per future airing on the follow channel, once over two runs', () => {
    at(EIGHT_PM - 10 * MIN);
    followShow('News', 'm3u-1', 'BBC One (followed)');
    expect(applyFollows(programs, channels)).toBe(2);
    expect(applyFollows(programs, channels)).toBe(0);
    expect(stored('velmora-reminders')).toEqual([
      {
        id: `m3u-1-${EIGHT_PM}`,
        programTitle: 'news ',
        channelName: 'BBC One (followed)',
        channelId: 'm3u-1',
        startTime: EIGHT_PM,
        endTime: EIGHT_PM + 30 * MIN,
        leadTime: 300_000,
        notified: false,
      },
      {
        id: `m3u-1-${EIGHT_PM + 90 * MIN}`,
        programTitle: 'NEWS',
        channelName: 'BBC One (followed)',
        channelId: 'm3u-1',
        startTime: EIGHT_PM + 90 * MIN,
        endTime: EIGHT_PM + 120 * MIN,
        leadTime: 300_000,
        notified: false,
      },
    ]);
  });

  test('an existing reminder of an airing is not duplicated; a programme now airing gets none', () => {
    at(EIGHT_PM);
    addReminder('News', 'BBC One', 'm3u-1', EIGHT_PM + 90 * MIN, EIGHT_PM + 120 * MIN);
    followShow('News', 'm3u-1', 'BBC One');
    expect(applyFollows(programs, channels)).toBe(0);
  });

  test('a follow whose channel is missing from the channel map creates nothing', () => {
    followShow('News', 'm3u-9', 'Gone');
    expect(applyFollows(programs, channels)).toBe(0);
    expect(localStorage.getItem('velmora-reminders')).toBeNull();
  });

  test('is registered as the guide load hook', () => {
    followShow('News', 'm3u-2', 'Two');
    expect(applyFollowsHook(programs, channels)).toBe(1);
  });

  test('remindAllAirings covers one channel and writes once', () => {
    at(EIGHT_PM - 10 * MIN);
    const setItem = vi.spyOn(localStorage, 'setItem');
    expect(remindAllAirings(' news', 'm3u-1', 'BBC One', programs.get('bbc1.uk')!)).toBe(2);
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(remindAllAirings('News', 'm3u-1', 'BBC One', [])).toBe(0);
  });
});

describe('connection scope', () => {
  test('switching the connection shows the other lists at the next read', () => {
    setConnectionScope('a');
    addReminder('A', 'C', 'c', EIGHT_PM, EIGHT_PM + MIN);
    followShow('A', 'c', 'C');
    at(EIGHT_PM - MIN);
    checkReminders();
    setConnectionScope('b');
    expect([getReminders(), getFollows(), getNotificationHistory()]).toEqual([[], [], []]);
    expect(Object.keys(localStorage).sort()).toEqual([
      'velmora-follows-a',
      'velmora-notification-history-a',
      'velmora-reminders-a',
    ]);
    setConnectionScope('a');
    expect([getReminders().length, getFollows().length, getNotificationHistory().length]).toEqual([1, 1, 1]);
  });
});
