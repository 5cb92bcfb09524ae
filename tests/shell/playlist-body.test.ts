// A saved M3U connection's playlist in the real shell: a large body comes over the shell's body
// socket into the same channels as through the command scheme, and a provider that misbehaves
// (never answers, stalls, closes half-way) ends the channel load with the stall, no-answer or
// body-error text within the limits, never a hang.
import { createServer, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { runInShell, scriptError } from './harness';

const ENTRIES = 100_000;
/** Attribute-less entries, as many providers serve them. */
const PLAIN =
  [
    '#EXTM3U',
    ...Array.from({ length: ENTRIES }, (_, c) => `#EXTINF:-1,UK: Channel ${c} HD\nhttp://127.0.0.1:9/live/${c}.m3u8`),
  ].join('\n') + '\n';
const FULL =
  '#EXTM3U x-tvg-url="http://127.0.0.1:9/guide.xml"\n' +
  Array.from(
    { length: 20_000 },
    (_, c) =>
      `#EXTINF:-1 tvg-id="ch${c}.uk" tvg-logo="http://l/${c}.png" group-title="UK: Ñews ${c % 7}",Chännel ${c}\nhttp://127.0.0.1:9/${c}`,
  ).join('\r\n') +
  '\n';

/**
 * Names of two- and three-byte characters only, over two of the socket's pieces: the header is
 * padded until the first piece's end (4,128,768 bytes as the shell sends them) falls inside a
 * character and inside a line, which the page decodes and parses as the pieces come.
 */
const WIDE = (() => {
  const entries = Array.from(
    { length: 60_000 },
    (_, c) => `#EXTINF:-1 group-title="Россия ${c % 9}",Канал 東京 ${c} ёжик\nhttp://127.0.0.1:9/${c}`,
  ).join('\n');
  for (let pad = 0; ; pad++) {
    const text = '#EXTM3U' + ' '.repeat(pad) + '\n' + entries + '\n';
    if ((Buffer.from(text)[4_128_768] & 0xc0) === 0x80) return text;
  }
})();

let server: Server;
let base = '';
const held: ServerResponse[] = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    const path = (req.url ?? '/').split('?')[0];
    const send = (text: string, withLength: boolean) => {
      const body = Buffer.from(text);
      if (withLength) res.writeHead(200, { 'content-length': body.length }).end(body);
      else res.writeHead(200).write(body, () => res.end()); // chunked: no length declared
    };
    if (path === '/plain.m3u') return send(PLAIN, true);
    if (path === '/full.m3u') return send(FULL, true);
    if (path === '/full-chunked.m3u') return send(FULL, false);
    if (path === '/wide.m3u') return send(WIDE, true);
    if (path === '/silent.m3u') {
      held.push(res); // the connection is taken and nothing ever comes back
      return;
    }
    if (path === '/stall.m3u' || path === '/half.m3u') {
      const body = Buffer.from(PLAIN);
      res.writeHead(200, { 'content-length': body.length });
      res.write(body.subarray(0, body.length >> 1));
      if (path === '/half.m3u') setTimeout(() => res.socket?.destroy(), 100);
      else held.push(res);
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(async () => {
  for (const res of held) res.socket?.destroy();
  server?.closeAllConnections();
  await new Promise((r) => server?.close(r));
});

const LOAD = (urls: string[]) => String.raw`
while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
globalThis.__VELMORA_RESPONSE_LIMITS__ = { playlist: { headersMs: 1500, bodyIdleMs: 1500 } };
const { fetchChannels } = window.__velmoraTest.modules['ui/catalogue/loaders.ts'];
const { parseM3U } = window.__velmoraTest.modules['ui/catalogue/m3u.ts'];
const { fetchUrl } = window.__velmoraTest.modules['ui/platform/http.ts'];
const sampleOf = (c) => JSON.stringify(c.filter((_, i) => i % 997 === 0));
// Counts the body sockets the loads open.
let sockets = 0;
const Native = window.WebSocket;
window.WebSocket = class extends Native {
  constructor(...args) {
    super(...args);
    sockets++;
  }
};
const out = {};
for (const url of ${JSON.stringify(urls)}) {
  const before = sockets;
  const started = performance.now();
  try {
    const { data, activeConnection } = await fetchChannels({ id: 'p', createdAt: 0, type: 'm3u', name: 'P', playlistUrl: url });
    const c = data.channels;
    // The same body read through the command scheme, as every body was read before.
    const schemeText = await (await fetchUrl(url)).text();
    out[url] = {
      count: c.length,
      first: c[0],
      last: c[c.length - 1],
      sample: sampleOf(c),
      viaScheme: sampleOf(parseM3U(schemeText).channels),
      same: JSON.stringify(c) === JSON.stringify(parseM3U(schemeText).channels),
      epgUrl: activeConnection.epgUrl ?? null,
      sockets: sockets - before,
    };
  } catch (e) {
    out[url] = { failure: String(e?.message ?? e), ms: performance.now() - started };
  }
}
return out;
`;

describe('playlist body in the real shell', () => {
  it('a large playlist, with or without a declared length, reads over the socket into the same channels as through the scheme', async () => {
    const plain = `${base}/plain.m3u`;
    const full = `${base}/full.m3u`;
    const chunked = `${base}/full-chunked.m3u`;
    const wide = `${base}/wide.m3u`;
    const r = await runInShell(LOAD([plain, full, chunked, wide]), { timeoutMs: 120_000 });
    if (r.exitCode !== 0) throw new Error(scriptError(r) ?? r.stderr);
    const out = r.result as Record<
      string,
      {
        count: number;
        first: unknown;
        last: unknown;
        sample: string;
        viaScheme: string;
        epgUrl: string | null;
        sockets: number;
        same: boolean;
      }
    >;
    expect(out[plain]).toMatchObject({
      count: ENTRIES,
      first: { id: 'm3u-0', name: 'UK: Channel 0 HD', streamUrl: 'http://127.0.0.1:9/live/0.m3u8', number: 1 },
      last: { id: 'm3u-99999', name: 'UK: Channel 99999 HD', number: ENTRIES },
      epgUrl: null,
      sockets: 1,
    });
    expect(out[full]).toMatchObject({
      count: 20_000,
      first: {
        id: 'm3u-0',
        epgId: 'ch0.uk',
        name: 'Chännel 0',
        group: 'UK: Ñews 0',
        logo: 'http://l/0.png',
        streamUrl: 'http://127.0.0.1:9/0',
      },
      epgUrl: 'http://127.0.0.1:9/guide.xml',
      sockets: 1,
    });
    expect(out[chunked]).toMatchObject({ count: 20_000, sockets: 1 });
    expect(out[wide]).toMatchObject({ count: 60_000, last: { name: 'Канал 東京 59999 ёжик', group: 'Россия 5' }, sockets: 1 });
    for (const url of [plain, full, chunked, wide]) {
      expect(out[url].sample).toBe(out[url].viaScheme);
      expect(out[url].same, url).toBe(true);
    }
    expect(out[chunked].sample).toBe(out[full].sample);
  });

  it.each<[string, string, RegExp]>([
    ['takes the connection and never answers', '/silent.m3u', /^No answer from the server within 1\.5 seconds$/],
    ['sends half the body and then nothing', '/stall.m3u', /^The server sent nothing for 1\.5 seconds$/],
    ['sends half the body and closes', '/half.m3u', /request or response body error/],
  ])('a provider that %s fails the load with its text', async (_what, path, failure) => {
    const r = await runInShell(LOAD([base + path]), { timeoutMs: 60_000 });
    if (r.exitCode !== 0) throw new Error(scriptError(r) ?? r.stderr);
    const out = (r.result as Record<string, { failure?: string; ms: number }>)[base + path];
    expect(out.failure).toMatch(failure);
    expect(out.ms).toBeLessThan(10_000);
  });
});
