// The command bridge inside the real shell: refusal texts, argument and reply
// encodings, ordering of replies and channel messages, the wrong-key rule,
// remote pages, and the notification page script's one query per load.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { runInShell, scriptError, startShell } from './harness';

// The test page exposes its modules once its own script has run.
const prelude = (page: 'app' | 'test') => `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err: typeof err === 'string' ? err : String(err) }));
  const pendingAfter = (p, ms) => Promise.race([p.then(() => 'settled', () => 'settled'), sleep(ms).then(() => 'pending')]);
  ${page === 'test' ? "for (let i = 0; i < 1000 && !window.__velmoraTest?.modules?.['ui/platform/shell/invoke.ts']; i++) await sleep(10);" : ''}
  const { invoke, Channel } = window.__velmoraTest?.modules?.['ui/platform/shell/invoke.ts'] ?? {};
`;

async function inPage(body: string, env?: Record<string, string>, page: 'app' | 'test' = 'test') {
  const run = await runInShell(prelude(page) + body, { timeoutMs: 90_000, env, page });
  if (run.exitCode !== 0) throw new Error(scriptError(run) ?? run.stderr);
  return { result: run.result as Record<string, unknown>, stderr: run.stderr, stdout: run.stdout };
}

describe('command bridge in the shell', () => {
  it('answers each failure case with its text', async () => {
    const { result } = await inPage(`
      const rows = [
        ['plugin:window|close', {}],
        ['plugin:window|set_size', {}],
        ['plugin:tray|new', {}],
        ['plugin:app|version', {}],
        ['plugin:menu|new', {}],
        ['greet', {}],
        ['plugin:bridge_test|bytes', {}],
        ['plugin:bridge_test|bytes', { size: 'big' }],
        ['plugin:bridge_test|bytes', new Uint8Array([1, 2])],
        ['plugin:bridge_test|fail', { text: 'the service said no' }],
        ['plugin:resources|close', { rid: 4000000000 }],
        ['plugin:bridge_test|empty', {}],
        ['plugin:notification|notify', {}],
        ['plugin:updater|download', {}],
      ];
      const out = {};
      for (const [cmd, args] of rows) out[cmd + ' ' + JSON.stringify(args instanceof Uint8Array ? 'bytes' : args)] = await settle(invoke(cmd, args));
      return out;
    `);
    expect(result).toEqual({
      'plugin:window|close {}': { err: 'Command plugin:window|close not allowed by ACL' },
      'plugin:window|set_size {}': { err: 'Command plugin:window|set_size not allowed by ACL' },
      'plugin:tray|new {}': { err: 'plugin tray not found' },
      'plugin:app|version {}': { err: 'Command version not found' },
      'plugin:menu|new {}': { err: 'Command new not found' },
      'greet {}': { err: 'Command greet not found' },
      'plugin:bridge_test|bytes {}': { err: 'command bytes missing required key size' },
      'plugin:bridge_test|bytes {"size":"big"}': {
        err: expect.stringMatching(/^invalid args `size` for command `bytes`: .+/),
      },
      'plugin:bridge_test|bytes "bytes"': {
        err: 'command bytes expected a value for key size but the IPC call used a bytes payload',
      },
      'plugin:bridge_test|fail {"text":"the service said no"}': { err: 'the service said no' },
      'plugin:resources|close {"rid":4000000000}': { err: 'The resource id 4000000000 is invalid.' },
      'plugin:bridge_test|empty {}': { ok: null },
      'plugin:notification|notify {}': { err: 'Command notify not found' },
      'plugin:updater|download {}': { err: 'Command download not found' },
    });
  });

  it('refuses malformed transport requests in plain text and drops a wrong key', async () => {
    const wrongKey = 'guessed-key-7f3a9c';
    const { result, stderr } = await inPage(`
      const url = 'velmora-ipc://localhost/' + encodeURIComponent('plugin:bridge_test|empty');
      const post = async (headers) => {
        const r = await fetch(url, { method: 'POST', body: '{}', headers });
        return { outcome: r.headers.get('Velmora-Outcome'), type: r.headers.get('Content-Type'), text: await r.text() };
      };
      const ids = { 'Velmora-Callback': '1', 'Velmora-Error': '2' };
      const out = {
        noKey: await post({ 'Content-Type': 'application/json', ...ids }),
        badError: await post({ 'Content-Type': 'application/json', 'Velmora-Invoke-Key': 'x', 'Velmora-Callback': '1', 'Velmora-Error': 'two' }),
        badType: await post({ 'Content-Type': 'text/xml', 'Velmora-Invoke-Key': 'x', ...ids }),
      };
      const dropped = fetch(url, { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json', 'Velmora-Invoke-Key': ${JSON.stringify(wrongKey)}, ...ids } });
      out.wrongKey = await pendingAfter(dropped, 1500);
      return out;
    `);
    const plain = (text: string) => ({ outcome: 'error', type: expect.stringMatching(/^text\/plain/), text });
    expect(result).toEqual({
      noKey: plain('missing Velmora-Invoke-Key header'),
      badError: plain('Velmora-Error header is not an unsigned 32-bit number'),
      badType: plain('unknown content type'),
      wrongKey: 'pending',
    });
    const lines = stderr.split('\n').filter((l) => l.includes('wrong invocation key'));
    expect(lines).toHaveLength(1);
    expect(stderr).not.toContain(wrongKey);
  });

  it('settles two calls answered in reverse order with their own replies', async () => {
    const { result } = await inPage(`
      const order = [];
      const slow = invoke('plugin:bridge_test|delayed', { ms: 600, value: 'slow' }).then((v) => (order.push(v), v));
      const fast = invoke('plugin:bridge_test|delayed', { ms: 0, value: 'fast' }).then((v) => (order.push(v), v));
      return { slow: await slow, fast: await fast, order };
    `);
    expect(result).toEqual({ slow: 'slow', fast: 'fast', order: ['fast', 'slow'] });
  });

  it('runs calls in the order the page made them, a large argument before small ones included', async () => {
    // The shell reads each call's body on its own; the reads finish in any order.
    const { result } = await inPage(`
      const big = 'x'.repeat(4 * 1024 * 1024);
      const calls = [];
      for (let i = 0; i < 12; i++) calls.push(invoke('plugin:bridge_test|arrive', { v: i, pad: i % 4 === 0 ? big : '' }));
      const replies = (await Promise.all(calls)).map((r) => r.v);
      return { replies, received: await invoke('plugin:bridge_test|arrivals', {}) };
    `);
    const inOrder = Array.from({ length: 12 }, (_, i) => i);
    expect(result).toEqual({ replies: inOrder, received: inOrder });
  });

  it('carries raw bytes byte-exact both ways, JSON replacements and extra headers', async () => {
    const { result } = await inPage(`
      const pattern = (n) => { const b = new Uint8Array(n); for (let i = 0; i < n; i++) b[i] = (i * 31 + 7) & 255; return b; };
      const same = (a, b) => { if (a.length !== b.length) return false; for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false; return true; };
      const out = {};
      for (const n of [0, 1, 65539, 16 * 1024 * 1024]) {
        const sent = pattern(n);
        const back = await invoke('plugin:bridge_test|echo', sent);
        const made = await invoke('plugin:bridge_test|bytes', { size: n });
        out[n] = {
          echoType: Object.prototype.toString.call(back),
          echoExact: same(new Uint8Array(back), sent),
          madeExact: same(new Uint8Array(made), sent),
        };
      }
      const all = new Uint8Array(256); for (let i = 0; i < 256; i++) all[i] = i;
      out.allValues = same(new Uint8Array(await invoke('plugin:bridge_test|echo', all.buffer)), all);
      out.plainArray = [...new Uint8Array(await invoke('plugin:bridge_test|echo', [0, 128, 255]))];
      out.json = await invoke('plugin:bridge_test|echo', {
        map: new Map([['k', new Uint8Array([1, 2])]]),
        text: 'é ✓ \\u0000',
        nested: [{ n: 1.5 }, null, true],
      });
      out.headers = await invoke('plugin:bridge_test|headers', {}, { headers: { path: '/tmp/a b.json', options: '{"append":false}' } });
      return out;
    `);
    const exact = { echoType: '[object ArrayBuffer]', echoExact: true, madeExact: true };
    expect(result).toMatchObject({
      0: exact,
      1: exact,
      65539: exact,
      [16 * 1024 * 1024]: exact,
      allValues: true,
      plainArray: [0, 128, 255],
      json: { map: { k: [1, 2] }, text: 'é ✓ \u0000', nested: [{ n: 1.5 }, null, true] },
      headers: { path: '/tmp/a b.json', options: '{"append":false}' },
    });
  });

  it('delivers channel messages in index order, small and large', async () => {
    const { result } = await inPage(`
      const run = async (payloads, count) => {
        const seen = [];
        const ch = new Channel((m) => seen.push(m));
        await invoke('plugin:bridge_test|channel', { channel: ch, payloads });
        for (let i = 0; i < 200 && seen.length < count; i++) await sleep(10);
        await sleep(50);
        return seen.map((m) => (m.length > 100 ? 'big:' + m.length : m));
      };
      const big = 'x'.repeat(200000);
      return {
        reversed: await run([{ message: 'one', index: 1 }, { message: 'zero', index: 0 }, { end: true, index: 2 }], 2),
        largeFirst: await run([{ message: big, index: 1 }, { message: 'zero', index: 0 }, { message: 'two', index: 2 }, { end: true, index: 3 }], 3),
        afterEnd: await run([{ message: 'zero', index: 0 }, { end: true, index: 1 }, { message: 'late', index: 1 }], 1),
      };
    `);
    expect(result).toEqual({
      reversed: ['zero', 'one'],
      largeFirst: ['zero', 'big:200000', 'two'],
      afterEnd: ['zero'],
    });
  });

  it('sends calls queued before the bridge exists once it appears, in order', async () => {
    // Frames get no bridge script: a frame of the test page queues its calls
    // until the test hands it the main page's bridge.
    const { result } = await inPage(`
      const frame = document.createElement('iframe');
      frame.src = '/frame';
      const loaded = new Promise((r) => frame.addEventListener('load', r, { once: true }));
      document.body.append(frame);
      await loaded;
      for (let i = 0; i < 1000 && !frame.contentWindow.__velmoraTest?.modules['ui/platform/shell/invoke.ts']; i++) await sleep(10);
      const w = frame.contentWindow;
      if (!w.__velmoraTest) throw new Error('the frame did not load the test page: ' + w.location.href);
      const inner = w.__velmoraTest.modules['ui/platform/shell/invoke.ts'];
      const present = inner.isBridgePresent();
      let answered = 0;
      const calls = ['a', 'b', 'c'].map((v) => inner.invoke('plugin:bridge_test|arrive', { v }).then((r) => (answered++, r.v)));
      await sleep(120);
      const beforeInstall = answered;
      // The order the calls reach the bridge and then the shell is what the queue keeps; their
      // answers come back over separate requests and may complete in any order.
      const main = window.__VELMORA_BRIDGE__;
      const sent = [];
      const recording = Object.create(main, {
        invoke: { value: (cmd, args, options) => (sent.push(args.v), main.invoke(cmd, args, options)) },
      });
      const installedAt = performance.now();
      Object.defineProperty(w, '__VELMORA_BRIDGE__', { value: recording });
      const values = await Promise.all(calls);
      const msAfterInstall = performance.now() - installedAt;
      const received = await invoke('plugin:bridge_test|arrivals', {});
      return { present, beforeInstall, values, sent, received, msAfterInstall };
    `);
    expect(result).toMatchObject({
      present: false,
      beforeInstall: 0,
      values: ['a', 'b', 'c'],
      sent: ['a', 'b', 'c'],
      received: ['a', 'b', 'c'],
    });
    console.log(`queued calls answered ${(result.msAfterInstall as number).toFixed(0)} ms after the bridge appeared`);
  });
});

// A page served from a loopback HTTP server: remote to the shell.
describe('remote pages', () => {
  let server: Server;
  afterAll(() => server?.close());

  it('are refused with the ACL text even for granted commands', async () => {
    let report: (v: unknown) => void = () => {};
    const reported = new Promise<unknown>((r) => (report = r));
    server = createServer((req, res) => {
      if (req.method === 'POST' && req.url === '/result') {
        let body = '';
        req.on('data', (d) => (body += d));
        req.on('end', () => {
          report(JSON.parse(body));
          res.end('ok');
        });
        return;
      }
      res.setHeader('Content-Type', 'text/html');
      res.end(`<!doctype html><script>
        const b = window.__VELMORA_BRIDGE__;
        const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err: String(err) }));
        (async () => {
          const out = { bridge: !!b };
          if (b) {
            out.granted = await settle(b.invoke('plugin:window|is_fullscreen', { label: 'main' }));
            out.test = await settle(b.invoke('plugin:bridge_test|empty', {}));
            out.unprefixed = await settle(b.invoke('greet', {}));
          }
          await fetch('/result', { method: 'POST', body: JSON.stringify(out) });
        })();
      </script>`);
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
    // The wait keeps its resolver reachable: a promise nothing refers to can be collected
    // before the page is left, and the shell would take that for a failed script.
    const shell = await startShell(
      `location.href = ${JSON.stringify(url)}; await new Promise((resolve) => (window.__heldOpen = resolve));`,
      {
        timeoutMs: 60_000,
      },
    );
    try {
      const out = await Promise.race([reported, shell.done.then((r) => ({ ended: r.stderr }))]);
      expect(out).toEqual({
        bridge: true,
        granted: { err: 'Command plugin:window|is_fullscreen not allowed by ACL' },
        test: { err: 'Command plugin:bridge_test|empty not allowed by ACL' },
        unprefixed: { err: 'Command greet not found' },
      });
    } finally {
      shell.kill('SIGKILL');
      await shell.done;
    }
  });
});

// A private session bus whose policy lets anyone in and that knows no
// notification daemon.
function privateBus(): Promise<{ address: string; stop(): void }> {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-bus-'));
  const config = join(dir, 'bus.conf');
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
      "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
    <busconfig><type>session</type><listen>unix:dir=${dir}</listen>
    <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>
    </busconfig>`,
  );
  const child: ChildProcess = spawn('dbus-daemon', ['--nofork', `--config-file=${config}`, '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('error', reject);
    child.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      if (out.includes('\n'))
        resolve({
          address: out.trim(),
          stop: () => {
            child.kill('SIGKILL');
            rmSync(dir, { recursive: true, force: true });
          },
        });
    });
  });
}

describe('notification page script', () => {
  const permissionState = `
    await sleep(300);
    let assigned = 'kept';
    try { Notification.permission = 'granted'; } catch { assigned = 'threw'; }
    return { permission: Notification.permission, assigned };
  `;
  // The notification commands the page sent, from the shell's resource log.
  const notificationCalls = (stdout: string) =>
    stdout
      .split('\n')
      .filter((l) => l.startsWith('__VELMORA_TEST_RESOURCE__ velmora-ipc:'))
      .map((l) => decodeURIComponent(l.slice(l.lastIndexOf('/') + 1)))
      .filter((name) => name.startsWith('plugin:notification|'));

  it.each(['test', 'app'] as const)('sends one query per load of the %s page and nothing else', async (page) => {
    const { result, stdout } = await inPage(
      permissionState,
      { DBUS_SESSION_BUS_ADDRESS: '', VELMORA_TEST_RESOURCES: '1' },
      page,
    );
    expect(notificationCalls(stdout)).toEqual(['plugin:notification|is_permission_granted']);
    expect(result).toEqual({ permission: 'default', assigned: 'kept' });
  });

  const haveBusDaemon = spawnSync('sh', ['-c', 'command -v dbus-daemon']).status === 0;
  it.skipIf(!haveBusDaemon)('sets the permission from the desktop answer', async () => {
    const bus = await privateBus();
    try {
      const { result, stdout } = await inPage(permissionState, {
        DBUS_SESSION_BUS_ADDRESS: bus.address,
        VELMORA_TEST_RESOURCES: '1',
      });
      expect(notificationCalls(stdout)).toEqual(['plugin:notification|is_permission_granted']);
      expect(result).toEqual({ permission: 'denied', assigned: 'kept' });
    } finally {
      bus.stop();
    }
  });
});
