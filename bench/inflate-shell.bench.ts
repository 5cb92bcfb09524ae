// Inflating a gzip guide in a worker of the real shell (velmora-test-shell under Xvfb, the web
// view's own JavaScript engine): the platform's DecompressionStream driven three ways against
// our inflater, in alternating rounds of one run, and how each ends a few streams at the edges
// of the formats (several members, trailing bytes, cut off, empty).
//   INFLATE_BENCH_CHANNELS=7000 VELMORA_TEST_SHELL=... npx vitest run --config bench/inflate.vitest.config.ts bench/inflate-shell.bench.ts
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { runInShell, scriptError } from '../tests/shell/harness';
import {
  INPUT_PIECES,
  cacheParts,
  MEASURE_SCRIPT,
  ROUNDS,
  behaviourCases,
  gzipGuide,
  inflateScript,
  printBehaviour,
  printFigures,
} from './inflate-common';

let server: Server;
let url = '';
let xmlBytes = 0;
let gzipBytes = 0;
let parts: Uint8Array[] = [];

beforeAll(async () => {
  const guide = gzipGuide();
  xmlBytes = guide.xmlBytes;
  gzipBytes = guide.gzip.length;
  parts = await cacheParts(8);
  const body = Buffer.from(guide.gzip);
  server = createServer((_req, res) => {
    // Fetched by the page itself (another origin); no content-encoding, so it arrives as sent.
    res.writeHead(200, {
      'content-type': 'application/octet-stream',
      'content-length': body.length,
      'access-control-allow-origin': '*',
    });
    res.end(body);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/guide.xml.gz`;
}, 300_000);
afterAll(async () => {
  await new Promise((r) => server?.close(r));
});

const WORKER = (inflate: string) => `${inflate}
${MEASURE_SCRIPT}
self.onmessage = async (e) => {
  const { op } = e.data;
  try {
    if (op === 'parts') self.postMessage({ figures: await measureParts(e.data.parts, e.data.rounds) });
    else if (op === 'measure') self.postMessage({ figures: await measure(new Uint8Array(e.data.gz), e.data.rounds, e.data.pieces) });
    else self.postMessage({ behaviour: await behaviour(e.data.cases) });
  } catch (err) {
    self.postMessage({ error: String(err && err.stack || err) });
  }
};`;

const SCRIPT = (worker: string, at: string, cases: unknown, parts: string[]) => String.raw`
const source = ${JSON.stringify(worker)};
const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
const ask = (message, transfer = []) => new Promise((resolve, reject) => {
  worker.onmessage = (e) => (e.data.error ? reject(new Error(e.data.error)) : resolve(e.data));
  worker.onerror = (e) => reject(new Error('worker failed: ' + e.message));
  worker.postMessage(message, transfer);
});
const hex = (s) => { const b = new Uint8Array(s.length / 2); for (let i = 0; i < b.length; i++) b[i] = parseInt(s.substr(i * 2, 2), 16); return b; };
// In a worker that has run nothing yet, as a cache read helper: the first round is cold.
const partFigures = (await ask({ op: 'parts', parts: ${JSON.stringify(parts)}.map(hex), rounds: ${ROUNDS} })).figures;
const behaviour = (await ask({ op: 'behaviour', cases: ${JSON.stringify(cases)} })).behaviour;
const gz = await (await fetch(${JSON.stringify(at)})).arrayBuffer();
const figures = (await ask({ op: 'measure', gz, rounds: ${ROUNDS}, pieces: ${JSON.stringify(INPUT_PIECES)} }, [gz])).figures;
worker.terminate();
return { behaviour, figures: { ...partFigures, ...figures } };
`;

test('gzip guide inflated in a worker of the real shell: DecompressionStream against ours', async () => {
  const r = await runInShell(
    SCRIPT(
      WORKER(inflateScript()),
      url,
      behaviourCases(),
      parts.map((p) => Buffer.from(p).toString('hex')),
    ),
    { timeoutMs: 900_000 },
  );
  expect(scriptError(r), r.stderr.slice(-2000)).toBeUndefined();
  const out = r.result as { behaviour: never; figures: never };
  console.log(
    `\nInflate in a worker of the real shell: ${(xmlBytes / 1e6).toFixed(0)} MB of guide XML, gzip ${(gzipBytes / 1e6).toFixed(1)} MB, ` +
      `${ROUNDS} alternating rounds`,
  );
  printFigures(out.figures);
  console.log('How each ends a small stream:');
  printBehaviour(out.behaviour);
});
