// The shell's loopback body socket: it streams a body that nothing has read yet to the page at
// full size per message, and refuses every connection that lacks the page's origin or the
// body's one-use token, before any byte of the body leaves the shell — and before it reads
// anything of the request past its headers. Other local processes are played by this test.
import { randomBytes } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { runInShell, startShell, scriptError, type RunningShell } from './harness';
import { startHttpFixture, type HttpFixture } from '../fixtures/http/servers';
import { generateGuideText } from '../fixtures/xmltv/generate.mjs';
import { startGuideServer } from '../fixtures/xmltv/server';

let fixture: HttpFixture;
let gate: http.Server;
let gateUrl = '';
/** Stages the page may go past: it polls `gateUrl + stage` until it answers "go". */
const opened = new Set<string>();

beforeAll(async () => {
  fixture = await startHttpFixture();
  gate = http.createServer((req, res) => res.end(opened.has(req.url!.slice(1)) ? 'go' : 'wait'));
  await new Promise<void>((r) => gate.listen(0, '127.0.0.1', r));
  gateUrl = `http://127.0.0.1:${(gate.address() as { port: number }).port}/`;
});

afterAll(async () => {
  await fixture?.stop();
  await new Promise((r) => gate?.close(r));
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The status a WebSocket upgrade request gets (101 when admitted). */
function upgrade(url: string, headers: Record<string, string>, method = 'GET', body?: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = http.request(url, {
      method,
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': randomBytes(16).toString('base64'),
        ...headers,
      },
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode ?? 0);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode ?? 0);
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** The page's console line `<tag> <json>`, once it has printed it. */
async function pageLine<T>(shell: RunningShell, tag: string): Promise<T> {
  for (let i = 0; i < 1200; i++) {
    const m = new RegExp(`${tag} (.*)`).exec(shell.stdout() + shell.stderr());
    if (m) return JSON.parse(m[1]) as T;
    await sleep(50);
  }
  throw new Error(`the page never printed ${tag}: ${shell.stderr().slice(-2000)}`);
}

/** The shell's resident memory in MB. */
function residentMb(pid: number): number {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith('VmRSS:'));
  return Number(/(\d+)/.exec(line ?? '')?.[1] ?? 0) / 1024;
}

/** A text frame from a client (masked, as every client frame must be). */
function clientText(text: string): Buffer {
  const payload = Buffer.from(text);
  const mask = randomBytes(4);
  const frame = Buffer.alloc(6 + payload.length);
  frame[0] = 0x81;
  frame[1] = 0x80 | payload.length;
  mask.copy(frame, 2);
  for (let i = 0; i < payload.length; i++) frame[6 + i] = payload[i] ^ mask[i % 4];
  return frame;
}

/**
 * Another local process that got hold of a body's token: it upgrades with the page's origin,
 * then (when `pieces` > 0) says "start", takes that many pieces and drops the connection.
 */
function foreignReader(url: string, token: string, pieces: number): Promise<{ status: number; bytes: number }> {
  const port = Number(new URL(url).port);
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let buf = Buffer.alloc(0);
    let status = 0;
    let bytes = 0;
    let got = 0;
    let over = false;
    const finish = () => {
      if (over) return;
      over = true;
      socket.destroy();
      resolve({ status, bytes });
    };
    socket.on('connect', () =>
      socket.write(
        `GET /body?token=${token} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: velmora://localhost\r\n` +
          `Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n` +
          `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\n\r\n`,
      ),
    );
    socket.on('data', (data: Buffer) => {
      buf = Buffer.concat([buf, data]);
      if (!status) {
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        status = Number(buf.toString('latin1', 9, 12));
        buf = buf.subarray(end + 4);
        if (status !== 101 || pieces === 0) return finish();
        socket.write(clientText('start'));
      }
      for (;;) {
        if (buf.length < 2) return;
        let length = buf[1] & 127;
        let at = 2;
        if (length === 126) {
          if (buf.length < 4) return;
          length = buf.readUInt16BE(2);
          at = 4;
        } else if (length === 127) {
          if (buf.length < 10) return;
          length = Number(buf.readBigUInt64BE(2));
          at = 10;
        }
        if (buf.length < at + length) return;
        const binary = (buf[0] & 15) === 2;
        buf = buf.subarray(at + length);
        if (!binary) continue;
        bytes += length;
        if (++got >= pieces) return finish();
        socket.write(clientText('1'));
      }
    });
    socket.on('error', reject);
    socket.on('close', finish);
  });
}

/**
 * A request of `bytes` body bytes to `port`, sent as fast as the shell takes them: how many it
 * took before it closed the connection, and the first line it answered, if any.
 */
function flood(port: number, head: string, bytes: number): Promise<{ sent: number; answer: string }> {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    const block = Buffer.alloc(1 << 20, 0x78);
    let sent = 0;
    let answer = '';
    let over = false;
    const finish = () => {
      if (over) return;
      over = true;
      socket.destroy();
      resolve({ sent, answer: answer.split('\r\n')[0] });
    };
    socket.on('data', (d: Buffer) => (answer += d.toString('latin1')));
    socket.on('error', finish);
    socket.on('close', finish);
    const pump = () => {
      while (!over && sent < bytes) {
        sent += block.length;
        if (!socket.write(block)) return socket.once('drain', pump);
      }
    };
    socket.on('connect', () => {
      socket.write(head);
      pump();
    });
    setTimeout(finish, 20_000);
  });
}

const SIZE = 9_000_000;

// The page's helpers: `pattern(bytes)` checks a /bytes body (byte i is i % 251) as it comes,
// `readWhole(stream)` reads a body to its end or failure, and `waitFor(stage)` holds the page
// until the test lets it on.
const PAGE = (gateAt: string) => `
  while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
  const modules = window.__velmoraTest.modules;
  const { fetch, bodySocket } = modules['ui/platform/shell/http/dist-js.ts'];
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const waitFor = async (stage) => {
    while ((await (await fetch(${JSON.stringify(gateAt)} + stage)).text()) !== 'go') await sleep(50);
  };
  const readWhole = async (stream) => {
    const reader = stream.getReader();
    let bytes = 0, exact = true;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return { complete: true, bytes, exact };
        for (let i = 0; i < value.length && exact; i += 4999) exact = value[i] === (bytes + i) % 251;
        bytes += value.length;
      }
    } catch (e) {
      return { complete: false, bytes, exact, error: String(e?.message ?? e) };
    }
  };
`;

const SCRIPT = (base: string, gateAt: string) => `
  ${PAGE(gateAt)}
  const response = await fetch(${JSON.stringify(base)} + '/bytes?size=${SIZE}');
  const offer = await bodySocket(response);
  console.log('OFFER ' + JSON.stringify(offer));
  await waitFor('refusals');
  const connect = (query) => new Promise((resolve) => {
    const ws = new WebSocket(offer.url + query);
    ws.binaryType = 'arraybuffer';
    let bytes = 0, exact = true, pieces = 0, largest = 0, opened = false, text = null;
    ws.onopen = () => { opened = true; ws.send('start'); };
    ws.onmessage = (e) => {
      if (typeof e.data === 'string') { text = e.data; return; }
      const b = new Uint8Array(e.data);
      for (let i = 0; i < b.length && exact; i += 4999) exact = b[i] === (bytes + i) % 251;
      bytes += b.length; pieces++; largest = Math.max(largest, b.length);
      ws.send('1');
    };
    ws.onclose = () => resolve({ opened, bytes, exact, pieces, largest, text, extensions: ws.extensions });
  });
  const first = await connect('?token=' + offer.token);
  const again = await connect('?token=' + offer.token);
  // A body already read from is not offered again.
  const read = await fetch(${JSON.stringify(base)} + '/bytes?size=10');
  await read.arrayBuffer();
  return { offer, first, again, afterRead: await bodySocket(read) };
`;

describe('body socket', () => {
  it('streams an unread body once, to the page origin with the token, and refuses everything else before its body', async () => {
    const shell = await startShell(SCRIPT(fixture.url(''), gateUrl), { timeoutMs: 120_000 });
    const { url, token } = await pageLine<{ url: string; token: string }>(shell, 'OFFER');
    expect(url).toMatch(/^ws:\/\/127\.0\.0\.1:\d+\/body$/);
    expect(token).toMatch(/^[0-9a-f]{64}$/);
    const at = url.replace(/^ws:/, 'http:');
    const port = Number(new URL(url).port);
    const other = token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    const page = { Origin: 'velmora://localhost' };
    const refused = {
      'no token': await upgrade(at, page),
      'another token': await upgrade(`${at}?token=${other}`, page),
      'a token prefix': await upgrade(`${at}?token=${token.slice(0, 32)}`, page),
      'no origin': await upgrade(`${at}?token=${token}`, {}),
      'another origin': await upgrade(`${at}?token=${token}`, { Origin: 'http://127.0.0.1' }),
      'a null origin': await upgrade(`${at}?token=${token}`, { Origin: 'null' }),
      'a POST with the token': await upgrade(`${at}?token=${token}`, page, 'POST', 'x'),
      'a GET with a body and the token': await upgrade(
        `${at}?token=${token}`,
        { ...page, 'Content-Length': '1' },
        'GET',
        'x',
      ),
      'another path with the token': await upgrade(`${at.replace(/\/body$/, '/other')}?token=${token}`, page),
      'no upgrade asked, with the token': await new Promise<number>((resolve, reject) =>
        http
          .get(`${at}?token=${token}`, { headers: page }, (res) => {
            res.resume();
            resolve(res.statusCode ?? 0);
          })
          .on('error', reject),
      ),
    };
    expect(refused).toEqual(Object.fromEntries(Object.keys(refused).map((k) => [k, 403])));
    // A body of 2 GB, to the endpoint and anywhere else: refused once the headers are in,
    // without the shell taking (and keeping) more than what the sockets' buffers hold.
    const before = residentMb(shell.child.pid!);
    const floods = {
      '/body': await flood(
        port,
        `POST /body?token=${token} HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000000\r\n\r\n`,
        2e9,
      ),
      'another path': await flood(port, 'PUT /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n', 2e9),
    };
    const grown = residentMb(shell.child.pid!) - before;
    for (const [what, f] of Object.entries(floods)) {
      expect(f.sent, what).toBeLessThan(64 << 20);
      expect(f.answer, what).toMatch(/^(HTTP\/1\.1 403 Forbidden)?$/);
    }
    expect(grown).toBeLessThan(32);
    opened.add('refusals');
    const r = await shell.done;
    if (r.exitCode !== 0) throw new Error(scriptError(r) ?? r.stderr);
    const out = r.result as {
      first: { opened: boolean; bytes: number; exact: boolean; largest: number; text: string; extensions: string };
      again: { opened: boolean; bytes: number };
      afterRead: unknown;
    };
    // The refused attempts spent nothing: the page's own connection gets the whole body, with
    // no compression negotiated.
    expect(out.first).toMatchObject({ opened: true, bytes: SIZE, exact: true, text: 'end', extensions: '' });
    expect(out.first.largest).toBeGreaterThan(64 * 1024);
    expect(out.again).toMatchObject({ opened: false, bytes: 0 });
    expect(out.afterRead).toBeNull();
  });

  it('2,000 idle connections opened first hold at most a few dozen descriptors, and the page still reads a big body over the socket', async () => {
    const BIG = 100_000_000;
    const shell = await startShell(
      `${PAGE(gateUrl)}
       const probe = await fetch(${JSON.stringify(fixture.url('/bytes?size=10'))});
       console.log('OFFER ' + JSON.stringify(await bodySocket(probe)));
       await waitFor('idle');
       const { socketBody } = modules['ui/platform/socketBody.ts'];
       const response = await fetch(${JSON.stringify(fixture.url(`/bytes?size=${BIG}`))});
       const body = await socketBody(response, { offer: bodySocket });
       return { viaSocket: body !== response.body, ...(await readWhole(body)) };`,
      { timeoutMs: 120_000 },
    );
    const { url } = await pageLine<{ url: string }>(shell, 'OFFER');
    const port = Number(new URL(url).port);
    const descriptors = () => readdirSync(`/proc/${shell.child.pid}/fd`).length;
    const baseline = descriptors();
    const idle: net.Socket[] = [];
    await Promise.all(
      Array.from(
        { length: 2000 },
        () =>
          new Promise<void>((resolve) => {
            const s = net.connect(port, '127.0.0.1', () => resolve());
            s.on('error', () => resolve());
            idle.push(s);
          }),
      ),
    );
    // The page connects behind them all, while the shell still works through them.
    opened.add('idle');
    let held = 0;
    const sampler = setInterval(() => {
      try {
        held = Math.max(held, descriptors() - baseline);
      } catch {
        // the shell has ended
      }
    }, 20);
    const r = await shell.done;
    clearInterval(sampler);
    for (const s of idle) s.destroy();
    if (r.exitCode !== 0) throw new Error(scriptError(r) ?? r.stderr);
    expect(held).toBeGreaterThan(0);
    expect(held).toBeLessThanOrEqual(40);
    expect(r.result).toEqual({ viaSocket: true, complete: true, bytes: BIG, exact: true });
  });

  it('one reader per body: a second offer is refused, and a reader that leaves mid-body makes the page fail, never read short', async () => {
    const shell = await startShell(
      `${PAGE(gateUrl)}
       const { invoke } = modules['ui/platform/shell/invoke.ts'];
       const rid = await invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: ${JSON.stringify(fixture.url('/bytes?size=10'))}, headers: [], data: null } });
       const head = await invoke('plugin:http|fetch_send', { rid });
       const offer = (id) => invoke('plugin:http|fetch_body_socket', { rid: id }).then(() => 'offered', (e) => String(e));
       const offers = [await offer(head.rid), await offer(head.rid)];
       const upgradedOnly = await fetch(${JSON.stringify(fixture.url(`/bytes?size=${SIZE}`))});
       // Larger than the pieces the shell sends ahead of the reader's acknowledgements.
       const leftMidBody = await fetch(${JSON.stringify(fixture.url('/bytes?size=100000000'))});
       console.log('OFFERS ' + JSON.stringify([await bodySocket(upgradedOnly), await bodySocket(leftMidBody)]));
       await waitFor('read');
       return { offers, upgradedOnly: await readWhole(upgradedOnly.body), leftMidBody: await readWhole(leftMidBody.body) };`,
      { timeoutMs: 120_000 },
    );
    const [a, b] = await pageLine<Array<{ url: string; token: string }>>(shell, 'OFFERS');
    // Upgraded, then gone before "start" (as a page whose handshake failed): nothing was read.
    expect(await foreignReader(a.url, a.token, 0)).toEqual({ status: 101, bytes: 0 });
    const left = await foreignReader(b.url, b.token, 2);
    expect(left.status).toBe(101);
    expect(left.bytes).toBeGreaterThan(0);
    expect(left.bytes).toBeLessThan(100_000_000);
    await sleep(200);
    opened.add('read');
    const r = await shell.done;
    if (r.exitCode !== 0) throw new Error(scriptError(r) ?? r.stderr);
    expect(r.result).toEqual({
      offers: ['offered', 'body socket: the body is offered already'],
      upgradedOnly: { complete: true, bytes: SIZE, exact: true },
      leftMidBody: { complete: false, bytes: 0, exact: true, error: 'request or response body error' },
    });
  });
});

describe('guide body over the socket', () => {
  // Serves a generated guide and runs `parse` in the shell's page: the page script finds the
  // page's modules as `m`, the fetch and socket offer, the guide's URL as `url`, and `flat`.
  async function withGuide(channels: number, seed: number, parse: string, timeoutMs: number): Promise<unknown> {
    const guides = await startGuideServer();
    guides.route('/guide.xml', { body: { text: generateGuideText({ channels, days: 2, seed }) } });
    try {
      const r = await runInShell(
        `while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
         const m = window.__velmoraTest.modules;
         const { fetch, bodySocket } = m['ui/platform/shell/http/dist-js.ts'];
         const url = ${JSON.stringify(`${guides.url}/guide.xml`)};
         const flat = (map) => JSON.stringify([...map]);
         ${parse}`,
        { timeoutMs },
      );
      if (r.exitCode !== 0) throw new Error(scriptError(r) ?? r.stderr);
      return r.result;
    } finally {
      await guides.close();
    }
  }

  it('the cutting worker reads a guide from the socket into the same programmes as through the page', async () => {
    const result = await withGuide(
      60,
      5,
      `const { parseXMLTVStream, guideTimings } = m['ui/guide-data/workerRun.ts'];
       const first = await fetch(url);
       const viaSocket = await parseXMLTVStream(first.body, { connectionId: null, writeCache: false, socket: () => bodySocket(first) });
       const usedSocket = guideTimings.load.viaSocket === 1;
       const second = await fetch(url);
       const viaPage = await parseXMLTVStream(second.body, { connectionId: null, writeCache: false });
       return { usedSocket, channels: viaSocket.size, same: flat(viaSocket) === flat(viaPage) };`,
      90_000,
    );
    expect(result).toEqual({ usedSocket: true, channels: 60, same: true });
  });

  it('a helper that fails while the guide arrives over the socket leaves the page its copy to parse', async () => {
    const result = await withGuide(
      300,
      6,
      `const { parseXMLTVStream, guideTimings, createXmltvWorker } = m['ui/guide-data/workerRun.ts'];
       // The cutting worker is the real one; its helpers fail on the first batch they get.
       const failing = URL.createObjectURL(new Blob(['onmessage = (e) => { e.data.port.onmessage = () => { throw new Error("helper down"); }; };'], { type: 'text/javascript' }));
       let made = 0;
       const createWorker = () => (made++ === 0 ? createXmltvWorker() : new Worker(failing));
       const warnings = [];
       const warn = console.warn;
       console.warn = (...args) => { warnings.push(String(args[0]) + ' ' + String(args[1])); };
       const first = await fetch(url);
       let viaSocket;
       try {
         viaSocket = await parseXMLTVStream(first.body, { connectionId: null, writeCache: false, createWorker, helpers: 2, socket: () => bodySocket(first) });
       } finally {
         console.warn = warn;
       }
       const usedSocket = guideTimings.load.viaSocket === 1;
       const second = await fetch(url);
       const viaPage = await parseXMLTVStream(second.body, { connectionId: null, writeCache: false });
       return { usedSocket, channels: viaSocket.size, same: flat(viaSocket) === flat(viaPage), fellBack: warnings.some((w) => w.includes('helper down')) };`,
      120_000,
    );
    expect(result).toEqual({ usedSocket: true, channels: 300, same: true, fellBack: true });
  });
});
