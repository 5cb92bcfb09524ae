// The notification service's page script against a stand-in bridge.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';

const source = readFileSync(path.resolve(__dirname, '../../shell/services/notification/notification_page.js'), 'utf8');

type Answer = (cmd: string) => Promise<unknown>;

function load(answer: Answer) {
  const calls: { cmd: string; args: unknown }[] = [];
  const win: Record<string, unknown> = {
    __VELMORA_BRIDGE__: {
      invoke: (cmd: string, args?: unknown) => {
        calls.push({ cmd, args });
        return answer(cmd);
      },
    },
  };
  new Function('window', source)(win);
  return { win, calls, Notification: win.Notification as typeof globalThis.Notification };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('notification page script', () => {
  it.each([
    { answer: true, permission: 'granted' },
    { answer: false, permission: 'denied' },
    { answer: null, permission: 'default' },
  ])('asks once at load and turns $answer into "$permission"', async ({ answer, permission }) => {
    const { calls, Notification } = load(() => Promise.resolve(answer));
    expect(Notification.permission).toBe('default');
    await flush();
    expect(calls).toEqual([{ cmd: 'plugin:notification|is_permission_granted', args: undefined }]);
    expect(Notification.permission).toBe(permission);
  });

  it('keeps "default" when the query fails, and the permission is read-only', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { Notification } = load(() => Promise.reject('plugin notification not found'));
    await flush();
    expect(Notification.permission).toBe('default');
    expect(() => {
      (Notification as unknown as { permission: string }).permission = 'granted';
    }).toThrow(TypeError);
    expect(Notification.permission).toBe('default');
    warn.mockRestore();
  });

  it('shows through the shell only once granted', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let granted: unknown = false;
    const { calls, Notification } = load((cmd) =>
      cmd.endsWith('is_permission_granted') ? Promise.resolve(granted) : Promise.reject('Command notify not found'),
    );
    await flush();
    const denied = new Notification('Reminder', { body: 'starts soon' });
    const events: string[] = [];
    denied.onerror = () => events.push('onerror');
    denied.addEventListener('error', () => events.push('error'));
    await flush();
    expect(events).toEqual(['onerror', 'error']);
    expect(calls).toHaveLength(1);
    expect([denied.title, denied.body]).toEqual(['Reminder', 'starts soon']);

    granted = true;
    const second = load((cmd) =>
      cmd.endsWith('is_permission_granted') ? Promise.resolve(true) : Promise.reject('Command notify not found'),
    );
    await flush();
    const shown = new second.Notification('Now on', { tag: 't1' });
    const seen: string[] = [];
    shown.addEventListener('error', () => seen.push('error'));
    await flush();
    expect(second.calls[1]).toEqual({
      cmd: 'plugin:notification|notify',
      args: { options: { tag: 't1', title: 'Now on' } },
    });
    expect(seen).toEqual(['error']);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });

  it('resolves requestPermission with the permission even when the shell refuses', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { calls, Notification } = load((cmd) =>
      cmd.endsWith('is_permission_granted')
        ? Promise.resolve(false)
        : Promise.reject('Command request_permission not found'),
    );
    await flush();
    const viaCallback = new Promise((r) => Notification.requestPermission(r));
    await expect(Notification.requestPermission()).resolves.toBe('denied');
    await expect(viaCallback).resolves.toBe('denied');
    expect(calls.map((c) => c.cmd)).toEqual([
      'plugin:notification|is_permission_granted',
      'plugin:notification|request_permission',
      'plugin:notification|request_permission',
    ]);
    warn.mockRestore();
  });

  it('installs nothing without the bridge', () => {
    const win: Record<string, unknown> = {};
    new Function('window', source)(win);
    expect(win.Notification).toBeUndefined();
  });
});
