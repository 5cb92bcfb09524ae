import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const calls: { cmd: string; args: unknown }[] = [];
let answer: (cmd: string, args: unknown) => Promise<unknown> = async () => null;

vi.mock('../platform/shell/invoke', () => {
  class Channel {
    onmessage: (message: unknown) => void = () => {};
  }
  return {
    Channel,
    invoke: (cmd: string, args: unknown) => {
      calls.push({ cmd, args });
      return answer(cmd, args);
    },
  };
});

const { CHECK_LIMIT_MS, checkForUpdate, checkTimeoutText, installUpdate, releaseNoteItems } = await import('./updates');

const record = (rid: number, extra: Record<string, unknown> = {}) => ({
  rid,
  currentVersion: '0.5.9',
  version: '0.6.0',
  date: '2026-12-01T09:30:00Z',
  body: '- New guide',
  rawJson: {},
  ...extra,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const commands = () => calls.map((c) => c.cmd);

beforeEach(() => {
  calls.length = 0;
  answer = async () => null;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('checkForUpdate', () => {
  it('gives nothing when the feed offers nothing newer', async () => {
    expect(await checkForUpdate()).toBeNull();
    expect(calls).toEqual([{ cmd: 'plugin:updater|check', args: {} }]);
  });

  it('keeps version, notes and date, empty when absent, and gives the shell record back', async () => {
    answer = async (cmd) => (cmd === 'plugin:updater|check' ? record(5, { body: null, date: null }) : null);
    expect(await checkForUpdate()).toEqual({ version: '0.6.0', notes: '', date: '' });
    await Promise.resolve();
    expect(calls).toEqual([
      { cmd: 'plugin:updater|check', args: {} },
      { cmd: 'plugin:resources|close', args: { rid: 5 } },
    ]);
  });

  it('shares one shell call among overlapping callers, success or failure, then checks afresh', async () => {
    const first = deferred<unknown>();
    answer = (cmd) => (cmd === 'plugin:updater|check' ? first.promise : Promise.resolve(null));
    const a = checkForUpdate();
    const b = checkForUpdate();
    expect(a).toBe(b);
    first.reject('error sending request');
    await expect(a).rejects.toBe('error sending request');
    await expect(b).rejects.toBe('error sending request');
    expect(console.warn).toHaveBeenCalledWith('[Updater] Check failed:', 'error sending request');

    answer = async (cmd) => (cmd === 'plugin:updater|check' ? record(6) : null);
    expect((await checkForUpdate())?.version).toBe('0.6.0');
    expect(commands().filter((c) => c === 'plugin:updater|check')).toHaveLength(2);
  });
});

describe('a check that the shell never answers', () => {
  afterEach(() => vi.useRealTimers());

  it('fails at the page limit; callers until then share it, a call after it starts afresh', async () => {
    vi.useFakeTimers();
    answer = (cmd) => (cmd === 'plugin:updater|check' ? new Promise(() => {}) : Promise.resolve(null));
    const startUp = checkForUpdate();
    const failed = expect(startUp).rejects.toThrow(checkTimeoutText(CHECK_LIMIT_MS));
    await vi.advanceTimersByTimeAsync(CHECK_LIMIT_MS - 1000);
    expect(checkForUpdate()).toBe(startUp);
    await vi.advanceTimersByTimeAsync(1000);
    await failed;
    expect(checkTimeoutText(CHECK_LIMIT_MS)).toBe('No answer from the update server within 25 seconds');
    expect(console.warn).toHaveBeenCalledWith('[Updater] Check failed:', expect.any(Error));

    answer = async (cmd) => (cmd === 'plugin:updater|check' ? record(7) : null);
    expect((await checkForUpdate())?.version).toBe('0.6.0');
    expect(commands().filter((c) => c === 'plugin:updater|check')).toHaveLength(2);
  });
});

describe('installUpdate', () => {
  it('checks itself, installs the record it got, gives it back and restarts', async () => {
    answer = async (cmd) => (cmd === 'plugin:updater|check' ? record(9) : null);
    expect(await installUpdate()).toBe(true);
    expect(commands()).toEqual([
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:resources|close',
      'plugin:process|restart',
    ]);
    expect(calls[1].args).toMatchObject({ rid: 9 });
    expect(console.log).toHaveBeenCalledWith('[Updater] Downloading and installing update...');
  });

  it('does nothing more when its own check finds no update', async () => {
    expect(await installUpdate()).toBe(false);
    expect(commands()).toEqual(['plugin:updater|check']);
  });

  it('does not join a check that is in flight', async () => {
    const pending = deferred<unknown>();
    answer = (cmd) => (cmd === 'plugin:updater|check' ? pending.promise : Promise.resolve(null));
    const shared = checkForUpdate();
    answer = async () => null;
    expect(await installUpdate()).toBe(false);
    pending.resolve(null);
    await shared;
    expect(commands()).toEqual(['plugin:updater|check', 'plugin:updater|check']);
  });

  it('fails with a failed download without restarting, still giving the record back', async () => {
    answer = async (cmd) => {
      if (cmd === 'plugin:updater|check') return record(4);
      if (cmd === 'plugin:updater|download_and_install') throw 'invalid updater binary format';
      return null;
    };
    await expect(installUpdate()).rejects.toBe('invalid updater binary format');
    expect(commands()).toEqual([
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:resources|close',
    ]);
    expect(console.error).toHaveBeenCalledWith('[Updater] Install failed:', 'invalid updater binary format');
  });
});

describe('releaseNoteItems', () => {
  it.each<[string, string, string[]]>([
    [
      'keeps dash and asterisk bullets without markers, bold or link targets',
      'Release 0.6\n- A **bold** change\n   * See [the docs](https://velmora.app/docs)\n+ not a bullet\n-tight',
      ['A bold change', 'See the docs'],
    ],
    ['no bullet lines', 'Just text\nMore text', []],
    ['empty notes', '', []],
    ['markup stays text', '- <img src=x onerror=alert(1)>', ['<img src=x onerror=alert(1)>']],
    ['carriage returns', '- one\r\n- two\r\n', ['one', 'two']],
  ])('%s', (_what, notes, items) => {
    expect(releaseNoteItems(notes)).toEqual(items);
  });

  it('keeps the first eight of twelve', () => {
    const notes = Array.from({ length: 12 }, (_, i) => `- item ${i + 1}`).join('\n');
    expect(releaseNoteItems(notes)).toEqual(Array.from({ length: 8 }, (_, i) => `item ${i + 1}`));
  });
});
