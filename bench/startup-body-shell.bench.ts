// The start-up playlist's body read on the page in the real shell under Xvfb, three ways, in
// alternating rounds of one run: through the command scheme (the HTTP client's own body), over
// the shell's loopback body socket (socketBodyText), and the web view's own fetch of the same
// server (the bare platform figure, which the application cannot use for a provider). Prints
// the time from the request to the whole text and the largest gap between animation frames.
//   STARTUP_CHANNELS=100000 VELMORA_TEST_SHELL=... npx vitest run --config bench/startup.vitest.config.ts bench/startup-body-shell.bench.ts
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { runInShell, scriptError } from '../tests/shell/harness';
import { CHANNELS, playlist } from './startup-common';

const ROUNDS = Number(process.env.STARTUP_BODY_ROUNDS) || 5;
let server: Server;
let url = '';
let bytes = 0;

beforeAll(async () => {
  const body = Buffer.from(playlist());
  bytes = body.length;
  server = createServer((_req, res) => {
    // The page's own fetch (the bare figure) crosses origins.
    res.writeHead(200, {
      'content-type': 'audio/x-mpegurl',
      'content-length': body.length,
      'access-control-allow-origin': '*',
    });
    res.end(body);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/list.m3u`;
});
afterAll(async () => {
  await new Promise((r) => server?.close(r));
});

const SCRIPT = (at: string, rounds: number) => String.raw`
while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
const m = window.__velmoraTest.modules;
const { fetchUrl } = m['ui/platform/http.ts'];
const { socketBodyText } = m['ui/platform/socketBody.ts'];
const ways = {
  scheme: async () => (await fetchUrl(${JSON.stringify(at)}, { responseLimit: 'playlist' })).text(),
  socket: async () => socketBodyText(await fetchUrl(${JSON.stringify(at)}, { responseLimit: 'playlist' })),
  bare: async () => (await fetch(${JSON.stringify(at)})).text(),
};
const figures = { scheme: [], socket: [], bare: [] };
for (let round = 0; round < ${rounds}; round++) {
  for (const [name, read] of Object.entries(ways)) {
    await new Promise((r) => setTimeout(r, 200));
    let maxGap = 0, last = performance.now(), going = true;
    const tick = () => {
      const now = performance.now();
      maxGap = Math.max(maxGap, now - last);
      last = now;
      if (going) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const started = performance.now();
    const text = await read();
    const ms = performance.now() - started;
    going = false;
    figures[name].push({ ms, maxGap, length: text.length });
  }
}
return figures;
`;

test('playlist body on the page: command scheme, body socket, bare web view fetch', async () => {
  const r = await runInShell(SCRIPT(url, ROUNDS), { timeoutMs: 600_000 });
  expect(scriptError(r), r.stderr.slice(-2000)).toBeUndefined();
  const figures = r.result as Record<string, Array<{ ms: number; maxGap: number; length: number }>>;
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(
    `\nPlaylist body read on the page (real shell): ${CHANNELS.toLocaleString('en-US')} channels, ${(bytes / 1e6).toFixed(1)} MB, ${ROUNDS} alternating rounds`,
  );
  for (const [name, runs] of Object.entries(figures)) {
    const ms = runs.map((f) => f.ms);
    const gaps = runs.map((f) => f.maxGap);
    console.log(
      `${name.padEnd(8)} median ${Math.round(median(ms))} ms (${(bytes / 1e3 / median(ms)).toFixed(0)} MB/s)` +
        `   runs ${ms.map(Math.round).join(', ')} ms   largest frame gap median ${Math.round(median(gaps))} ms, max ${Math.round(Math.max(...gaps))} ms`,
    );
    for (const f of runs) expect(f.length).toBeGreaterThan(0);
  }
});
