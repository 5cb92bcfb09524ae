import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: { cmd: string; args: unknown }[] = [];
let answer: (cmd: string, args: unknown) => Promise<unknown> = async () => null;

vi.mock('../invoke', () => {
  class Channel<T> {
    onmessage: (message: T) => void = () => {};
    __VELMORA_TO_IPC__() {
      return '__CHANNEL__:7';
    }
  }
  return {
    Channel,
    invoke: (cmd: string, args: unknown) => {
      calls.push({ cmd, args });
      return answer(cmd, args);
    },
  };
});

const { check, Update } = await import('./dist-js');

const record = {
  rid: 3,
  currentVersion: '0.5.9',
  version: '0.6.0',
  date: '2026-12-01T09:30:00Z',
  body: 'New guide',
  rawJson: { version: 'v0.6.0', notes: 'New guide' },
};

beforeEach(() => {
  calls.length = 0;
  answer = async () => null;
});

describe('check', () => {
  it('sends an empty object and gives null when there is no update', async () => {
    expect(await check()).toBeNull();
    expect(calls).toEqual([{ cmd: 'plugin:updater|check', args: {} }]);
  });

  it('wraps a record in an update object', async () => {
    answer = async () => record;
    const update = await check();
    expect(update).toBeInstanceOf(Update);
    expect({ ...update }).toEqual(record);
  });

  it('passes options, headers as pairs', async () => {
    await check({ headers: { 'X-Channel': 'beta' }, timeout: 5000, allowDowngrades: true, target: 'linux-x86_64' });
    expect(calls[0].args).toEqual({
      headers: [['X-Channel', 'beta']],
      timeout: 5000,
      allowDowngrades: true,
      target: 'linux-x86_64',
    });
  });

  it('rejects with the shell text', async () => {
    answer = async () => {
      throw 'error decoding response body';
    };
    await expect(check()).rejects.toBe('error decoding response body');
  });
});

describe('downloadAndInstall', () => {
  it('sends the rid and a fresh channel, and hands events to the handler', async () => {
    const update = new Update(record);
    const seen: unknown[] = [];
    answer = async (_cmd, args) => {
      const channel = (args as { onEvent: { onmessage: (m: unknown) => void } }).onEvent;
      channel.onmessage({ event: 'Started', data: { contentLength: 10 } });
      channel.onmessage({ event: 'Finished' });
      return null;
    };
    await expect(update.downloadAndInstall((e) => seen.push(e))).resolves.toBeUndefined();
    const args = calls[0].args as { rid: number; onEvent: { __VELMORA_TO_IPC__(): string } };
    expect(calls[0].cmd).toBe('plugin:updater|download_and_install');
    expect(Object.keys(args).sort()).toEqual(['onEvent', 'rid']);
    expect(args.rid).toBe(3);
    expect(args.onEvent.__VELMORA_TO_IPC__()).toBe('__CHANNEL__:7');
    expect(seen).toEqual([{ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' }]);

    await update.downloadAndInstall();
    expect(calls[1].args).not.toBe(calls[0].args);
    expect((calls[1].args as { onEvent: unknown }).onEvent).not.toBe(args.onEvent);
  });

  it('rejects with the shell text', async () => {
    answer = async () => {
      throw 'The signature verification failed';
    };
    await expect(new Update(record).downloadAndInstall()).rejects.toBe('The signature verification failed');
  });
});
