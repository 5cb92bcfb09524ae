// The shell's page-side bridge script, run against a stand-in window and fetch.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import type { VelmoraBridge } from './invoke';

const source = readFileSync(path.resolve(__dirname, '../../../shell/core/bridge_script.js'), 'utf8');
const KEY = 'per-run-key-\u00e9"quoted"';

interface Sent {
  url: string;
  headers: Headers;
  body: Uint8Array;
}

function load(reply: (sent: Sent) => Promise<Response>) {
  const sent: Sent[] = [];
  const posted: unknown[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const body = new Uint8Array(await new Response(init.body).arrayBuffer());
    const s = { url, headers: new Headers(init.headers), body };
    sent.push(s);
    return reply(s);
  });
  const win: Record<string, unknown> = {
    crypto: globalThis.crypto,
    webkit: { messageHandlers: { velmora: { postMessage: (m: unknown) => posted.push(m) } } },
  };
  const script = source.replace('__VELMORA_INVOKE_KEY__', JSON.stringify(KEY));
  new Function('window', 'fetch', script)(win, fetch);
  return { bridge: win.__VELMORA_BRIDGE__ as VelmoraBridge, win, sent, posted, fetch };
}

function answer(outcome: string | null, contentType: string, body: BodyInit | null) {
  const headers = new Headers({ 'Content-Type': contentType });
  if (outcome !== null) headers.set('Velmora-Outcome', outcome);
  return Promise.resolve(new Response(body, { headers }));
}

const okNull = () => answer('ok', 'application/json', 'null');
const text = (b: Uint8Array) => new TextDecoder().decode(b);
const pending = Symbol('pending');
const settle = (p: Promise<unknown>) =>
  Promise.race([
    p.then(
      (v) => ({ v }),
      (e) => ({ e }),
    ),
    new Promise((r) => setTimeout(() => r(pending), 30)),
  ]);

describe('bridge script: encoding a call', () => {
  it('posts JSON with the replacements at every level', async () => {
    const { bridge, sent } = load(okNull);
    const hooked = { __VELMORA_TO_IPC__: () => '__CHANNEL__:5' };
    const buf = new Uint8Array([9, 8]).buffer;
    await bridge.invoke('plugin:http|fetch', {
      map: new Map<string, unknown>([
        ['a', 1],
        ['inner', new Map([['b', new Uint8Array([3])]])],
      ]),
      bytes: new Uint8Array([0, 1, 255]),
      buffer: buf,
      nested: { list: [hooked, { deeper: hooked }] },
      channel: hooked,
      plain: 'x',
    });
    expect(sent).toHaveLength(1);
    const s = sent[0];
    expect(s.url).toBe('velmora-ipc://localhost/plugin%3Ahttp%7Cfetch');
    expect(s.headers.get('Content-Type')).toBe('application/json');
    expect(JSON.parse(text(s.body))).toEqual({
      map: { a: 1, inner: { b: [3] } },
      bytes: [0, 1, 255],
      buffer: [9, 8],
      nested: { list: ['__CHANNEL__:5', { deeper: '__CHANNEL__:5' }] },
      channel: '__CHANNEL__:5',
      plain: 'x',
    });
  });

  it('sends the ids, the key and the extra headers, the transport ones winning', async () => {
    const { bridge, sent } = load(okNull);
    await bridge.invoke('plugin:fs|write_text_file', new Uint8Array([1]), {
      headers: { path: '/tmp/a b', 'Velmora-Invoke-Key': 'forged', options: '{}' },
    });
    const h = sent[0].headers;
    expect(h.get('path')).toBe('/tmp/a b');
    expect(h.get('options')).toBe('{}');
    expect(h.get('Velmora-Invoke-Key')).toBe(KEY);
    for (const name of ['Velmora-Callback', 'Velmora-Error']) {
      const id = Number(h.get(name));
      expect(String(id)).toBe(h.get(name));
      expect(Number.isInteger(id) && id >= 0 && id <= 0xffffffff).toBe(true);
    }
    expect(h.get('Velmora-Callback')).not.toBe(h.get('Velmora-Error'));
  });

  const base = new Uint8Array([0, 10, 20, 30, 40, 50]);
  const rawCases: { name: string; arg: unknown; bytes: number[] }[] = [
    { name: 'ArrayBuffer', arg: base.buffer.slice(0), bytes: [0, 10, 20, 30, 40, 50] },
    { name: 'Uint8Array view into a larger buffer', arg: base.subarray(2, 4), bytes: [20, 30] },
    { name: 'DataView', arg: new DataView(base.buffer, 1, 2), bytes: [10, 20] },
    { name: 'Uint16Array', arg: new Uint16Array([0x0201]), bytes: [1, 2] },
    { name: 'plain array', arg: [1, 2, 255], bytes: [1, 2, 255] },
    { name: 'empty array', arg: [], bytes: [] },
    { name: 'empty buffer', arg: new ArrayBuffer(0), bytes: [] },
  ];
  it.each(rawCases)('sends $name as raw bytes', async ({ arg, bytes }) => {
    const { bridge, sent } = load(okNull);
    await bridge.invoke('plugin:fs|write_text_file', arg);
    expect(sent[0].headers.get('Content-Type')).toBe('application/octet-stream');
    expect([...sent[0].body]).toEqual(bytes);
  });

  it('sends an empty object when no argument is given', async () => {
    const { bridge, sent } = load(okNull);
    await bridge.invoke('plugin:updater|check');
    expect(text(sent[0].body)).toBe('{}');
  });
});

describe('bridge script: reading the reply', () => {
  const replies: { name: string; outcome: string | null; type: string; body: BodyInit; expect: unknown }[] = [
    {
      name: 'JSON success',
      outcome: 'ok',
      type: 'application/json',
      body: '{"a":[1,2]}',
      expect: { v: { a: [1, 2] } },
    },
    {
      name: 'JSON failure text',
      outcome: 'error',
      type: 'application/json',
      body: '"Command x not found"',
      expect: { e: 'Command x not found' },
    },
    {
      name: 'plain-text refusal',
      outcome: 'error',
      type: 'text/plain; charset=utf-8',
      body: 'missing Origin header',
      expect: { e: 'missing Origin header' },
    },
    { name: 'no outcome header stays pending', outcome: null, type: 'application/json', body: '1', expect: pending },
    { name: 'unreadable JSON rejects', outcome: 'ok', type: 'application/json', body: '{', expect: 'error' },
  ];
  it.each(replies)('$name', async ({ outcome, type, body, expect: want }) => {
    const { bridge } = load(() => answer(outcome, type, body));
    const got = await settle(bridge.invoke('plugin:a|b'));
    if (want === 'error') expect(got).toHaveProperty('e');
    else expect(got).toEqual(want);
  });

  it('gives raw replies as an ArrayBuffer', async () => {
    const bytes = new Uint8Array([0, 255, 7, 0]);
    const { bridge } = load(() => answer('ok', 'application/octet-stream', bytes));
    const got = await bridge.invoke('plugin:http|fetch_read_body', { rid: 1 });
    expect(got).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(got as ArrayBuffer)]).toEqual([0, 255, 7, 0]);
  });

  it('settles each promise from its own reply when replies come in reverse order', async () => {
    const gates: (() => void)[] = [];
    const { bridge } = load(
      (s) =>
        new Promise<Response>((resolve) => {
          const value = JSON.parse(text(s.body)).n;
          gates.push(() =>
            resolve(
              new Response(JSON.stringify(value * 10), {
                headers: { 'Content-Type': 'application/json', 'Velmora-Outcome': 'ok' },
              }),
            ),
          );
        }),
    );
    const a = bridge.invoke('plugin:a|b', { n: 1 });
    const b = bridge.invoke('plugin:a|b', { n: 2 });
    await vi.waitFor(() => expect(gates).toHaveLength(2));
    gates[1]();
    await expect(b).resolves.toBe(20);
    gates[0]();
    await expect(a).resolves.toBe(10);
  });
});

describe('bridge script: callbacks', () => {
  it('unregisters both callbacks once a call settles; late ids only warn', async () => {
    const { bridge, sent } = load(okNull);
    await bridge.invoke('plugin:a|b');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.runCallback(Number(sent[0].headers.get('Velmora-Callback')), 1);
    bridge.runCallback(Number(sent[0].headers.get('Velmora-Error')), 1);
    bridge.runCallback(12345, 1);
    expect(warn).toHaveBeenCalledTimes(3);
    warn.mockRestore();
  });

  it('keeps a callback until it is unregistered unless it is one-shot', () => {
    const { bridge } = load(okNull);
    const seen: unknown[] = [];
    const many = bridge.transformCallback((d) => seen.push(['many', d]));
    const once = bridge.transformCallback((d) => seen.push(['once', d]), true);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    for (const n of [1, 2]) {
      bridge.runCallback(many, n);
      bridge.runCallback(once, n);
    }
    bridge.unregisterCallback(many);
    bridge.runCallback(many, 3);
    warn.mockRestore();
    expect(seen).toEqual([
      ['many', 1],
      ['once', 1],
      ['many', 2],
    ]);
  });

  it('fetches large channel data and hands it to the channel callback', async () => {
    const { bridge, sent } = load((s) =>
      s.url.endsWith(encodeURIComponent('plugin:__channel__|fetch'))
        ? answer('ok', 'application/json', JSON.stringify({ message: 'big', index: 4 }))
        : okNull(),
    );
    const seen: unknown[] = [];
    const id = bridge.transformCallback((d) => seen.push(d));
    bridge.runCallback(id, { __velmoraChannelData: 77 });
    await vi.waitFor(() => expect(seen).toEqual([{ message: 'big', index: 4 }]));
    expect(JSON.parse(text(sent[0].body))).toEqual({ id: 77 });
    bridge.runCallback(id, { __velmoraChannelData: 1, other: 2 }); // not channel data: delivered as is
    expect(seen[1]).toEqual({ __velmoraChannelData: 1, other: 2 });
  });

  it('cannot be replaced by the page', () => {
    const { win, bridge } = load(okNull);
    expect(() => {
      'use strict';
      win.__VELMORA_BRIDGE__ = {};
    }).toThrow(TypeError);
    expect(win.__VELMORA_BRIDGE__).toBe(bridge);
    expect(Object.isFrozen(bridge)).toBe(true);
  });
});

describe('bridge script: script-message fallback', () => {
  it('switches for good when the command scheme fails', async () => {
    const { bridge, posted, fetch } = load(() => Promise.reject(new TypeError('Load failed')));
    const first = bridge.invoke('plugin:a|b', { m: new Map([['k', 1]]) }, { headers: { path: '/x' } });
    await vi.waitFor(() => expect(posted).toHaveLength(1));
    const msg = posted[0] as {
      cmd: string;
      callback: number;
      error: number;
      payload: unknown;
      options: unknown;
      invokeKey: string;
    };
    expect(msg).toEqual({
      cmd: 'plugin:a|b',
      callback: expect.any(Number),
      error: expect.any(Number),
      payload: { m: { k: 1 } },
      options: { headers: { path: '/x' }, customProtocolIpcBlocked: true },
      invokeKey: KEY,
    });
    bridge.runCallback(msg.callback, 'done');
    await expect(first).resolves.toBe('done');

    const second = bridge.invoke('plugin:fs|write_text_file', new Uint8Array([5, 6]));
    expect(fetch).toHaveBeenCalledTimes(1);
    const msg2 = posted[1] as { payload: unknown; error: number };
    expect(msg2.payload).toEqual([5, 6]);
    bridge.runCallback(msg2.error, 'refused');
    await expect(second).rejects.toBe('refused');
  });
});
