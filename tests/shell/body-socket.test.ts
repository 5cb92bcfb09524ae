// The shell's loopback body socket: it streams a body that nothing has read yet to the page at
// full size per message, and refuses every connection that lacks the page's origin or the
// body's one-use token, before any byte of the body leaves the shell.
import { randomBytes } from 'node:crypto';
import http from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { runInShell, startShell, scriptError } from './harness';
import { startHttpFixture, type HttpFixture } from '../fixtures/http/servers';
import { generateGuideText } from '../fixtures/xmltv/generate.mjs';
import { startGuideServer } from '../fixtures/xmltv/server';

let fixture: HttpFixture;
let gate: http.Server;
let gateUrl = '';
let open = false;

beforeAll(async () => {
  fixture = await startHttpFixture();
  // The page waits here until the checks from outside are over.
  gate = http.createServer((_req, res) => res.end(open ? 'go' : 'wait'));
  await new Promise<void>((r) => gate.listen(0, '127.0.0.1', r));
  gateUrl = `http://127.0.0.1:${(gate.address() as { port: number }).port}/`;
});

afterAll(async () => {
  await fixture?.stop();
  await new Promise((r) => gate?.close(r));
});

/** The status a WebSocket upgrade request gets (101 when admitted). */
function upgrade(url: string, headers: Record<string, string>): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = http.request(url, {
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
    req.end();
  });
}

const SIZE = 9_000_000;

const SCRIPT = (base: string, gateAt: string) => `
  while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
  const { fetch, bodySocket } = window.__velmoraTest.modules['ui/platform/shell/http/dist-js.ts'];
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const response = await fetch(${JSON.stringify(base)} + '/bytes?size=${SIZE}');
  const offer = await bodySocket(response);
  console.log('OFFER ' + JSON.stringify(offer));
  while ((await (await fetch(${JSON.stringify(gateAt)})).text()) !== 'go') await sleep(50);
  const connect = (query) => new Promise((resolve) => {
    const ws = new WebSocket(offer.url + query);
    ws.binaryType = 'arraybuffer';
    let bytes = 0, exact = true, pieces = 0, largest = 0, opened = false, text = null;
    ws.onopen = () => { opened = true; };
    ws.onmessage = (e) => {
      if (typeof e.data === 'string') { text = e.data; return; }
      const b = new Uint8Array(e.data);
      for (let i = 0; i < b.length && exact; i += 4999) exact = b[i] === (bytes + i) % 251;
      bytes += b.length; pieces++; largest = Math.max(largest, b.length);
      ws.send('1');
    };
    ws.onclose = () => resolve({ opened, bytes, exact, pieces, largest, text });
  });
  const first = await connect('?token=' + offer.token);
  const again = await connect('?token=' + offer.token);
  // A body already read from is not offered again.
  const read = await fetch(${JSON.stringify(base)} + '/bytes?size=10');
  await read.arrayBuffer();
  return { offer, first, again, afterRead: await bodySocket(read) };
`;

describe('body socket', () => {
  it('streams an unread body once, to the page origin with the token, and refuses everything else', async () => {
    const shell = await startShell(SCRIPT(fixture.url(''), gateUrl), { timeoutMs: 90_000 });
    let offer: { url: string; token: string } | undefined;
    for (let i = 0; i < 600 && !offer; i++) {
      const m = /OFFER (\{.*?\})/.exec(shell.stdout() + shell.stderr());
      if (m) offer = JSON.parse(m[1]);
      else await new Promise((r) => setTimeout(r, 50));
    }
    expect(offer, shell.stderr()).toBeDefined();
    const { url, token } = offer!;
    expect(url).toMatch(/^ws:\/\/127\.0\.0\.1:\d+\/body$/);
    expect(token).toMatch(/^[0-9a-f]{64}$/);
    const http = url.replace(/^ws:/, 'http:');
    const other = token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    const refused = {
      'no token': await upgrade(http, { Origin: 'velmora://localhost' }),
      'another token': await upgrade(`${http}?token=${other}`, { Origin: 'velmora://localhost' }),
      'a token prefix': await upgrade(`${http}?token=${token.slice(0, 32)}`, { Origin: 'velmora://localhost' }),
      'no origin': await upgrade(`${http}?token=${token}`, {}),
      'another origin': await upgrade(`${http}?token=${token}`, { Origin: 'http://127.0.0.1' }),
      'a null origin': await upgrade(`${http}?token=${token}`, { Origin: 'null' }),
    };
    expect(refused).toEqual({
      'no token': 403,
      'another token': 403,
      'a token prefix': 403,
      'no origin': 403,
      'another origin': 403,
      'a null origin': 403,
    });
    open = true;
    const r = await shell.done;
    if (r.exitCode !== 0) throw new Error(scriptError(r) ?? r.stderr);
    const out = r.result as {
      first: { opened: boolean; bytes: number; exact: boolean; largest: number; text: string };
      again: { opened: boolean; bytes: number };
      afterRead: unknown;
    };
    // The refused attempts spent nothing: the page's own connection gets the whole body.
    expect(out.first).toMatchObject({ opened: true, bytes: SIZE, exact: true, text: 'end' });
    expect(out.first.largest).toBeGreaterThan(64 * 1024);
    expect(out.again).toMatchObject({ opened: false, bytes: 0 });
    expect(out.afterRead).toBeNull();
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
