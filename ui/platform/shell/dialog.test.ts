import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = await vi.hoisted(async () => (await import('./testing/fakeInvoke')).createFakeInvoke());
vi.mock('./invoke', () => ({ invoke: (...a: unknown[]) => invoke.call(...a) }));

const { open, save } = await import('./dialog');

beforeEach(() => {
  invoke.calls = [];
  invoke.reply = undefined;
  invoke.fail = undefined;
});

describe('dialog wrappers', () => {
  it.each([
    ['open', open, 'plugin:dialog|open', { filters: [{ name: 'JSON', extensions: ['json'] }], multiple: false }],
    ['save', save, 'plugin:dialog|save', { defaultPath: 'velmora-favorites-2026-12-16.json' }],
  ] as const)('%s sends the frozen options as `options`', async (_name, fn, cmd, options) => {
    invoke.reply = '/home/u/favs.json';
    const opts = { ...options };
    await expect((fn as (o: object) => Promise<unknown>)(opts)).resolves.toBe('/home/u/favs.json');
    expect(invoke.calls).toEqual([[cmd, { options: opts }]]);
    expect(Object.isFrozen(opts)).toBe(true);
  });

  it('answers null when the user cancels, and an empty options object by default', async () => {
    invoke.reply = null;
    await expect(save()).resolves.toBeNull();
    await expect(open()).resolves.toBeNull();
    expect(invoke.calls.map((c) => c[1])).toEqual([{ options: {} }, { options: {} }]);
  });
});
