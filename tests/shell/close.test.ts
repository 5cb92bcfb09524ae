// Closing the window ends the program at once, whatever the page is still
// waiting on: requests without an answer, bodies that stopped, update checks.
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, constants, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server, type Socket } from 'node:net';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startIptvServer, type IptvServer } from '../fixtures/iptv-server/server';
import { CLOSE_LOADS, closeLoop, type CloseLoad, type CloseRun, sendCloseRequest } from './close-loop';
import { homeEnv, shellDisplay, startShell, testShellPath } from './harness';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function x(display: string, cmd: string, args: string[]): string {
  const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return (r.stdout ?? '') + (r.stderr ?? '');
}

async function until<T>(what: string, probe: () => T | undefined, timeoutMs = 30_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const v = probe();
    if (v !== undefined) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what} did not happen`);
}

// Accepts connections and never sends a byte: a TLS handshake against it never ends.
function silentSocketServer(): Promise<{ port: number; sockets: Socket[]; server: Server }> {
  const sockets: Socket[] = [];
  const server = createServer((s) => {
    sockets.push(s);
    s.on('error', () => {});
  });
  return new Promise((r) =>
    server.listen(0, '127.0.0.1', () => r({ port: (server.address() as AddressInfo).port, sockets, server })),
  );
}

const http = `window.__velmoraTest.modules['ui/platform/shell/http/dist-js.ts']`;
const updater = `window.__velmoraTest.modules['ui/platform/shell/updater/dist-js.ts']`;

describe('closing the window', () => {
  let iptv: IptvServer;
  let silent: Awaited<ReturnType<typeof silentSocketServer>>;
  beforeAll(async () => {
    iptv = await startIptvServer();
    iptv.fault('/hls/vod/seg0.ts', { stallAt: 10 });
    silent = await silentSocketServer();
  });
  afterAll(async () => {
    await iptv?.close();
    for (const s of silent?.sockets ?? []) s.destroy();
    silent?.server.close();
  });

  // `held`: the server side of the wait is open.
  const cases: { what: string; script: () => string; held: () => boolean; env?: () => Record<string, string> }[] = [
    {
      what: 'a request that has no answer yet',
      script: () => `
        ${http}.fetch(${JSON.stringify(iptv.silentUrl + '/player_api.php')}).catch(() => {});
        await new Promise((r) => setTimeout(r, 500));`,
      held: () => iptv.unanswered() > 0,
    },
    {
      what: 'a body read that waits for bytes',
      script: () => `
        const r = await ${http}.fetch(${JSON.stringify(iptv.url + '/hls/vod/seg0.ts')});
        const reader = r.body.getReader();
        await reader.read();
        reader.read().catch(() => {});
        await new Promise((r) => setTimeout(r, 500));`,
      held: () => iptv.unanswered() > 0,
    },
    {
      what: 'an update check',
      script: () => `
        ${updater}.check().catch(() => {});
        await new Promise((r) => setTimeout(r, 500));`,
      held: () => silent.sockets.some((s) => !s.destroyed),
      env: () => ({ VELMORA_TEST_UPDATER_ENDPOINT: `https://127.0.0.1:${silent.port}/api/update` }),
    },
  ];

  it.each(cases)('with $what pending ends the program with status 0 within 2 s', async ({ script, held, env }) => {
    // The page reports over a request of its own once its waits are set up (its console
    // reaches the test only when the shell ends) and then waits for good.
    const ready = `ready-${Math.random().toString(36).slice(2)}`;
    const shell = await startShell(
      `${script()}
      await ${http}.fetch(${JSON.stringify(`${iptv.url}/echo?${ready}`)});
      await new Promise((resolve) => (window.__heldOpen = resolve));`,
      { windowManager: true, env: env?.(), timeoutMs: 90_000 },
    );
    try {
      await until(
        'the page set its waits up',
        () => (iptv.requests.some((r) => r.rawUrl.includes(ready)) ? true : undefined),
        60_000,
      );
      await until('the wait is held open', () => (held() ? true : undefined));
      const id = await until('the window', () =>
        x(shell.display, 'xdotool', ['search', '--onlyvisible', '--name', 'Velmora'])
          .trim()
          .split('\n')
          .find((l) => /^\d+$/.test(l)),
      );
      sendCloseRequest(shell.display, id);
      const closedAt = Date.now();
      const ended = await Promise.race([shell.done, new Promise<null>((r) => setTimeout(() => r(null), 15_000))]);
      const ms = Date.now() - closedAt;
      expect(ended, 'the program still runs 15 s after the close').not.toBeNull();
      expect(ended!.exitCode).toBe(0);
      expect(ms).toBeLessThan(2_000);
    } finally {
      shell.kill('SIGKILL');
      await shell.done;
    }
  });
});

// A close right after the guide appears (the window manager's WM_DELETE_WINDOW), also after a
// first run met four media errors of the element's own player: a run or two of each kind here;
// bench/close-loop.bench.ts makes 50.
describe('closing the window right after the guide shows', () => {
  let iptv: IptvServer;
  beforeAll(async () => {
    iptv = await startIptvServer();
  });
  afterAll(async () => {
    await iptv?.close();
  });

  it('ends the program with status 0 within 2 s every time, idle, with a body held open, on a busy machine and after media errors', async () => {
    const loop = await closeLoop(iptv);
    const runs: CloseRun[] = [];
    try {
      const loads: CloseLoad[] = [...CLOSE_LOADS, 'idle', 'guide body held open', 'busy machine'];
      for (const load of loads) runs.push(await loop.run(load));
    } finally {
      loop.close();
    }
    console.log(
      'close after the guide: ' +
        runs.map((r) => `${r.load} ${r.ms ?? 'hung'} ms (output closed at ${r.outputMs ?? 'never'} ms)`).join(', '),
    );
    for (const r of runs) {
      expect(r.ms, `${r.load}: still running 15 s after the close; after it: ${r.after}`).not.toBeNull();
      expect(r.exitCode, r.after).toBe(0);
      expect(r.ms, r.after).toBeLessThan(2_000);
    }
  });
});

// stderr is a pipe that nobody reads: a thread of the shell fills it and then stays inside its
// write, holding stderr's lock. The close still ends the program within its bound; a close held
// past the bound (a stop that waits) is ended by the watchdog with its own status.
describe('closing the window while stderr is a full pipe nobody reads', () => {
  it.each([
    { what: 'the close goes its usual way', holdMs: 0, status: 0, withinMs: 2_000 },
    { what: 'a stop holds the close for 10 s', holdMs: 10_000, status: 102, withinMs: 2_600 },
  ])('ends the program when $what', async ({ holdMs, status, withinMs }) => {
    const dir = mkdtempSync(join(tmpdir(), 'velmora-stderr-'));
    const fifo = join(dir, 'stderr');
    expect(spawnSync('mkfifo', [fifo]).status).toBe(0);
    const reader = openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK); // held open, never read
    const writer = openSync(fifo, 'w');
    const script = join(dir, 'script.js');
    writeFileSync(
      script,
      `const bridge = window.__VELMORA_BRIDGE__;
      await bridge.invoke('plugin:closetest|hold_stop', { ms: ${holdMs} });
      await bridge.invoke('plugin:closetest|flood_stderr', {});
      await bridge.invoke('plugin:shelltest|log', { text: 'flooding' });
      await new Promise(() => {});`,
    );
    const display = await shellDisplay({ windowManager: true });
    const child = spawn(testShellPath(), [], {
      env: {
        ...(process.env as Record<string, string>),
        DISPLAY: display,
        ...homeEnv(dir),
        VELMORA_TEST_PAGE: 'test',
        VELMORA_TEST_SCRIPT: script,
        NO_AT_BRIDGE: '1',
      },
      stdio: ['ignore', 'pipe', writer],
    });
    closeSync(writer);
    let stdout = '';
    child.stdout!.on('data', (d: Buffer) => (stdout += d.toString()));
    const exited = new Promise<number | null>((r) => child.on('exit', (code) => r(code)));
    try {
      await until('the flood', () => (stdout.includes('__SHELLTEST_LOG__ flooding') ? true : undefined), 60_000);
      await new Promise((r) => setTimeout(r, 1_000)); // 64 KiB fill in far less
      const id = await until('the window', () =>
        x(display, 'xdotool', ['search', '--onlyvisible', '--name', 'Velmora'])
          .trim()
          .split('\n')
          .find((l) => /^\d+$/.test(l)),
      );
      sendCloseRequest(display, id);
      const closedAt = Date.now();
      const code = await Promise.race([exited, new Promise<'running'>((r) => setTimeout(() => r('running'), 15_000))]);
      const ms = Date.now() - closedAt;
      expect(code, 'the program still runs 15 s after the close').not.toBe('running');
      expect(code).toBe(status);
      expect(ms).toBeLessThan(withinMs);
    } finally {
      child.kill('SIGKILL');
      await exited;
      closeSync(reader);
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
