// A stand-in for the shell's page-side bridge, window.__VELMORA_BRIDGE__, installed
// before any page script. Every call is recorded in window.__velmoraFakeBridge.calls;
// handlers answer by command name (a handler's throw or rejection is the failure
// value, as a text). Commands without a handler are refused the way the shell
// refuses a command outside the permission set.
//
//   await installFakeBridge(page, {
//     'plugin:window|is_fullscreen': () => false,
//     'plugin:updater|check': async () => null,
//   });
//   const calls = await fakeBridgeCalls(page);
import type { Page } from 'playwright-core';
import { BRIDGE_GLOBAL } from '../../../ui/platform/shell/invoke';

export type FakeHandler = (args: unknown, options: unknown) => unknown;

export interface FakeBridgeCall {
  cmd: string;
  args: unknown;
  options: unknown;
}

/** Handlers run in the page: they must not use anything from the test's scope. */
export async function installFakeBridge(page: Page, handlers: Record<string, FakeHandler> = {}): Promise<void> {
  const sources = Object.entries(handlers).map(([cmd, fn]) => [cmd, fn.toString()]);
  await page.addInitScript(
    ({ entries, bridgeName }: { entries: string[][]; bridgeName: string }) => {
      const table = new Map<string, FakeHandler>();
      for (const [cmd, source] of entries) table.set(cmd, (0, eval)(`(${source})`) as FakeHandler);
      const calls: FakeBridgeCall[] = [];
      const state = { calls, handlers: table };
      Object.defineProperty(window, '__velmoraFakeBridge', { value: state });
      const invoke = (cmd: string, args: unknown = {}, options: unknown = {}) => {
        calls.push({ cmd, args, options });
        const handler = table.get(cmd);
        if (!handler) return Promise.reject(`Command ${cmd} not allowed by ACL`);
        return new Promise((resolve, reject) => {
          try {
            Promise.resolve(handler(args, options)).then(resolve, (e: unknown) =>
              reject(e instanceof Error ? e.message : String(e)),
            );
          } catch (e) {
            reject(e instanceof Error ? e.message : String(e));
          }
        });
      };
      // Page-side callbacks (the channels of streaming commands): registered and dropped
      // like the shell's; a handler may run one with window.__velmoraFakeBridge.runCallback.
      const callbacks = new Map<number, (data: unknown) => void>();
      let nextCallback = 1;
      const transformCallback = (fn: (data: unknown) => void) => {
        const id = nextCallback++;
        callbacks.set(id, fn);
        return id;
      };
      const unregisterCallback = (id: number) => void callbacks.delete(id);
      const runCallback = (id: number, data: unknown) => callbacks.get(id)?.(data);
      Object.assign(state, { runCallback });
      Object.defineProperty(window, bridgeName, {
        value: Object.freeze({ invoke, transformCallback, unregisterCallback, runCallback }),
        writable: false,
        configurable: false,
        enumerable: false,
      });
    },
    { entries: sources, bridgeName: BRIDGE_GLOBAL },
  );
}

/** The calls the page made so far (arguments as JSON copies). */
export function fakeBridgeCalls(page: Page): Promise<FakeBridgeCall[]> {
  return page.evaluate(() =>
    JSON.parse(
      JSON.stringify((window as unknown as { __velmoraFakeBridge: { calls: unknown[] } }).__velmoraFakeBridge.calls),
    ),
  );
}

/**
 * Handlers that stand in for the shell's HTTP service: each request is carried out
 * by the page's own fetch through the development proxy ("/api/proxy?url="), so
 * the request headers stop at the bridge (they are recorded in the calls) and the
 * answer comes from the target. Bodies are read in the service's chunk form: the
 * bytes followed by one flag byte, and a lone byte 1 at the end.
 */
export const fakeHttpService: Record<string, FakeHandler> = {
  'plugin:http|fetch': (args) => {
    const w = window as unknown as {
      __fakeHttp?: { next: number; requests: Map<number, unknown>; bodies: Map<number, unknown> };
    };
    w.__fakeHttp ??= { next: 1, requests: new Map(), bodies: new Map() };
    const id = w.__fakeHttp.next++;
    w.__fakeHttp.requests.set(id, (args as { clientConfig: unknown }).clientConfig);
    return id;
  },
  'plugin:http|fetch_send': async (args) => {
    const state = (
      window as unknown as {
        __fakeHttp: {
          next: number;
          requests: Map<number, { url: string }>;
          bodies: Map<number, ReadableStreamDefaultReader<Uint8Array> | null>;
        };
      }
    ).__fakeHttp;
    const config = state.requests.get((args as { rid: number }).rid);
    if (!config) throw 'unknown request';
    const res = await fetch('/api/proxy?url=' + encodeURIComponent(config.url));
    const bodyRid = state.next++;
    state.bodies.set(bodyRid, res.body ? res.body.getReader() : null);
    const headers: string[][] = [];
    res.headers.forEach((value, name) => headers.push([name, value]));
    return { status: res.status, statusText: res.statusText, url: config.url, headers, rid: bodyRid };
  },
  'plugin:http|fetch_read_body': async (args) => {
    const state = (
      window as unknown as { __fakeHttp: { bodies: Map<number, ReadableStreamDefaultReader<Uint8Array> | null> } }
    ).__fakeHttp;
    const reader = state.bodies.get((args as { rid: number }).rid);
    const part = reader ? await reader.read() : { done: true, value: undefined };
    if (part.done || !part.value) return new Uint8Array([1]).buffer;
    const out = new Uint8Array(part.value.byteLength + 1);
    out.set(part.value);
    return out.buffer;
  },
  'plugin:http|fetch_cancel': () => null,
  'plugin:http|fetch_cancel_body': () => null,
};
