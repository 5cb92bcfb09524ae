// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Channel, invoke, isBridgePresent, isDesktopShell, transformCallback, type VelmoraBridge } from './invoke';

// A bridge that records calls and lets the test answer them.
function fakeBridge() {
  const callbacks = new Map<number, (data: unknown) => void>();
  const calls: { cmd: string; args: unknown; options: unknown }[] = [];
  const unregistered: number[] = [];
  let nextId = 100;
  const bridge: VelmoraBridge = {
    invoke: vi.fn((cmd: string, args?: unknown, options?: unknown) => {
      calls.push({ cmd, args, options });
      if (cmd === 'fail') return Promise.reject('Command fail not found');
      return Promise.resolve({ echoed: cmd });
    }),
    transformCallback: (fn) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => {
      unregistered.push(id);
      callbacks.delete(id);
    },
    runCallback: (id, data) => callbacks.get(id)?.(data),
  };
  return { bridge, calls, callbacks, unregistered };
}

function install(b: VelmoraBridge) {
  window.__VELMORA_BRIDGE__ = b;
}

afterEach(() => {
  delete window.__VELMORA_BRIDGE__;
  vi.useRealTimers();
});

describe('invoke', () => {
  it('passes the call to the bridge and settles with its outcome', async () => {
    const { bridge, calls } = fakeBridge();
    install(bridge);
    expect(isBridgePresent()).toBe(true);
    await expect(invoke('plugin:a|b', { x: 1 }, { headers: { path: '/p' } })).resolves.toEqual({
      echoed: 'plugin:a|b',
    });
    await expect(invoke('fail')).rejects.toBe('Command fail not found');
    expect(calls).toEqual([
      { cmd: 'plugin:a|b', args: { x: 1 }, options: { headers: { path: '/p' } } },
      { cmd: 'fail', args: {}, options: undefined },
    ]);
  });

  it('rejects when the bridge throws while sending', async () => {
    const { bridge } = fakeBridge();
    bridge.invoke = () => {
      throw new Error('bad header');
    };
    install(bridge);
    await expect(invoke('x')).rejects.toThrow('bad header');
  });

  it('queues calls until the bridge appears and sends them in order within 50 ms', async () => {
    vi.useFakeTimers();
    expect(isBridgePresent()).toBe(false);
    const results: unknown[] = [];
    const p1 = invoke('first').then((v) => results.push(v));
    const p2 = invoke('second').then((v) => results.push(v));
    await vi.advanceTimersByTimeAsync(130);
    const { bridge, calls } = fakeBridge();
    install(bridge);
    const p3 = invoke('third').then((v) => results.push(v)); // after the bridge appeared, still behind the queue
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(50);
    expect(calls.map((c) => c.cmd)).toEqual(['first', 'second', 'third']);
    await Promise.all([p1, p2, p3]);
    expect(results).toEqual([{ echoed: 'first' }, { echoed: 'second' }, { echoed: 'third' }]);
  });
});

describe('isDesktopShell', () => {
  it('looks for the bridge global at every call', () => {
    vi.stubGlobal('window', undefined);
    expect(isDesktopShell()).toBe(false);
    vi.stubGlobal('window', {});
    expect(isDesktopShell()).toBe(false);
    vi.stubGlobal('window', { __VELMORA_BRIDGE__: fakeBridge().bridge });
    expect(isDesktopShell()).toBe(true);
    vi.unstubAllGlobals();
  });
});

describe('transformCallback', () => {
  it('registers with the bridge, and needs one', () => {
    expect(() => transformCallback(() => {})).toThrow('the shell bridge is not available');
    const { bridge, callbacks } = fakeBridge();
    install(bridge);
    const seen: unknown[] = [];
    const id = transformCallback<number>((n) => seen.push(n));
    callbacks.get(id)?.(5);
    expect(seen).toEqual([5]);
  });
});

describe('Channel', () => {
  let fake: ReturnType<typeof fakeBridge>;
  beforeEach(() => {
    fake = fakeBridge();
    install(fake.bridge);
  });

  it('serialises as its channel text', () => {
    const ch = new Channel();
    expect(ch.__VELMORA_TO_IPC__()).toBe(`__CHANNEL__:${ch.id}`);
    expect(fake.callbacks.has(ch.id)).toBe(true);
  });

  const orders: { name: string; payloads: object[]; delivered: string[]; closed: boolean }[] = [
    {
      name: 'in order',
      payloads: [
        { message: 'a', index: 0 },
        { message: 'b', index: 1 },
        { end: true, index: 2 },
      ],
      delivered: ['a', 'b'],
      closed: true,
    },
    {
      name: 'index 1 before 0',
      payloads: [
        { message: 'b', index: 1 },
        { message: 'a', index: 0 },
      ],
      delivered: ['a', 'b'],
      closed: false,
    },
    {
      name: 'end marker before the messages',
      payloads: [
        { end: true, index: 2 },
        { message: 'b', index: 1 },
        { message: 'a', index: 0 },
      ],
      delivered: ['a', 'b'],
      closed: true,
    },
    {
      name: 'duplicates and stale indexes',
      payloads: [
        { message: 'a', index: 0 },
        { message: 'a2', index: 0 },
        { message: 'c', index: 2 },
        { message: 'c2', index: 2 },
        { message: 'b', index: 1 },
      ],
      delivered: ['a', 'b', 'c'],
      closed: false,
    },
    { name: 'end with no messages', payloads: [{ end: true, index: 0 }], delivered: [], closed: true },
    {
      name: 'nothing after the end',
      payloads: [
        { message: 'a', index: 0 },
        { end: true, index: 1 },
        { message: 'late', index: 1 },
      ],
      delivered: ['a'],
      closed: true,
    },
    {
      name: 'malformed payloads',
      payloads: [{ message: 'x' }, { message: 'y', index: 0.5 }],
      delivered: [],
      closed: false,
    },
  ];
  it.each(orders)('delivers $name', ({ payloads, delivered, closed }) => {
    const seen: string[] = [];
    const ch = new Channel<string>();
    ch.onmessage = (m) => seen.push(m);
    for (const p of payloads) fake.bridge.runCallback(ch.id, p);
    expect(seen).toEqual(delivered);
    expect(fake.unregistered.includes(ch.id)).toBe(closed);
  });

  it('registers lazily when made before the bridge exists', () => {
    delete window.__VELMORA_BRIDGE__;
    const seen: number[] = [];
    const ch = new Channel<number>((m) => seen.push(m));
    install(fake.bridge);
    const text = ch.__VELMORA_TO_IPC__();
    fake.bridge.runCallback(ch.id, { message: 7, index: 0 });
    expect(text).toBe(`__CHANNEL__:${ch.id}`);
    expect(seen).toEqual([7]);
  });
});
