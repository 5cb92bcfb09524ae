import { beforeEach, expect, it, vi } from 'vitest';

const invoke = await vi.hoisted(async () => (await import('./testing/fakeInvoke')).createFakeInvoke());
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
