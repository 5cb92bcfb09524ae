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

export type FakeHandler = (args: unknown, options: unknown) => unknown;

export interface FakeBridgeCall {
  cmd: string;
  args: unknown;
  options: unknown;
}

/** Handlers run in the page: they must not use anything from the test's scope. */
export async function installFakeBridge(page: Page, handlers: Record<string, FakeHandler> = {}): Promise<void> {
  const sources = Object.entries(handlers).map(([cmd, fn]) => [cmd, fn.toString()]);
  await page.addInitScript((entries: string[][]) => {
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
    Object.defineProperty(window, '__VELMORA_BRIDGE__', {
      value: Object.freeze({ invoke }),
      writable: false,
      configurable: false,
      enumerable: false,
    });
  }, sources);
}

/** The calls the page made so far (arguments as JSON copies). */
export function fakeBridgeCalls(page: Page): Promise<FakeBridgeCall[]> {
  return page.evaluate(() =>
    JSON.parse(JSON.stringify((window as unknown as { __velmoraFakeBridge: { calls: unknown[] } }).__velmoraFakeBridge.calls)),
  );
}
