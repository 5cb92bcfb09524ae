import { beforeEach, expect, it, vi } from 'vitest';

const invoke = vi.hoisted(() => {
  // Records calls; answers with `reply` (a rejection when `fail` is set).
  const fake = {
    calls: [] as unknown[][],
    reply: undefined as unknown,
    fail: undefined as unknown,
    call(...args: unknown[]): Promise<unknown> {
      fake.calls.push(args);
      return fake.fail !== undefined ? Promise.reject(fake.fail) : Promise.resolve(fake.reply);
    },
  };
  return fake;
});
vi.mock('./invoke', () => ({ invoke: (...a: unknown[]) => invoke.call(...a) }));

const { isFullscreen, setFullscreen } = await import('./window');
const { relaunch } = await import('./process/dist-js');

beforeEach(() => {
  invoke.calls = [];
  invoke.reply = undefined;
  invoke.fail = undefined;
});

it('window and restart calls name the main window and the right commands', async () => {
  invoke.reply = true;
  await expect(isFullscreen()).resolves.toBe(true);
  invoke.reply = null;
  await expect(setFullscreen(false)).resolves.toBeUndefined();
  await relaunch();
  expect(invoke.calls).toEqual([
    ['plugin:window|is_fullscreen', { label: 'main' }],
    ['plugin:window|set_fullscreen', { label: 'main', value: false }],
    ['plugin:process|restart', {}],
  ]);
});

it('passes the shell failure text on', async () => {
  invoke.fail = 'window not found';
  await expect(isFullscreen()).rejects.toBe('window not found');
});
