// Inflating a gzip guide in a worker of the real shell (velmora-test-shell under Xvfb, the web
// view's own JavaScript engine): the platform's DecompressionStream driven three ways against
// our inflater, in alternating rounds of one run, and how each ends a few streams at the edges
// of the formats (several members, trailing bytes, cut off, empty).
//   INFLATE_BENCH_CHANNELS=7000 VELMORA_TEST_SHELL=... npx vitest run --config bench/inflate.vitest.config.ts bench/inflate-shell.bench.ts
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { scriptError, startShell } from '../tests/shell/harness';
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
  type Round,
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
  server = createServer((req, res) => {
    // The worker stands still at a mark until this answers: its CPU time is read here.
    if (req.url?.startsWith('/mark?')) {
      marks.push([decodeURIComponent(req.url.slice(6)), workerCpuS(shellPid)]);
      res.writeHead(200, { 'access-control-allow-origin': '*' }).end();
      return;
    }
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
// Each mark waits until the page says go: meanwhile the bench reads this thread's CPU time.
let go = null;
gate = (mark) => new Promise((resolve) => {
  go = resolve;
  self.postMessage({ mark });
});
self.onmessage = async (e) => {
  const { op } = e.data;
  if (op === 'go') return go?.();
  try {
    if (op === 'decode') {
      let bytes = 0;
      for (const part of e.data.parts) bytes += await (e.data.ours ? oursPart(part) : platformPart(part));
      self.postMessage({ bytes });
    } else if (op === 'parts') self.postMessage({ figures: await measureParts(e.data.parts, e.data.rounds) });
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
  worker.onmessage = (e) => {
    if (e.data.mark) {
      fetch(${JSON.stringify(at.replace('/guide.xml.gz', '/mark?'))} + encodeURIComponent(e.data.mark)).then(
        () => worker.postMessage({ op: 'go' }),
        (err) => reject(err),
      );
    } else if (e.data.error) reject(new Error(e.data.error));
    else resolve(e.data);
  };
  worker.onerror = (e) => reject(new Error('worker failed: ' + e.message));
  worker.postMessage(message, transfer);
});
const hex = (s) => { const b = new Uint8Array(s.length / 2); for (let i = 0; i < b.length; i++) b[i] = parseInt(s.substr(i * 2, 2), 16); return b; };
// In a worker that has run nothing yet, as a cache read helper: the first round is cold.
const partFigures = (await ask({ op: 'parts', parts: ${JSON.stringify(parts)}.map(hex), rounds: ${ROUNDS} })).figures;
// As the cache read does it: six fresh workers at once, each decoding the parts.
const cold = { coldHelpersPlatform: [], coldHelpersOurs: [] };
const partBytes = ${JSON.stringify(parts)}.map(hex);
for (let round = 0; round < ${ROUNDS}; round++) {
  for (const name of Object.keys(cold)) {
    const t = performance.now();
    const done = await Promise.all(Array.from({ length: ${COLD_HELPERS} }, () => new Promise((resolve, reject) => {
      const w = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
      w.onmessage = (e) => { w.terminate(); e.data.error ? reject(new Error(e.data.error)) : resolve(e.data.bytes); };
      w.postMessage({ op: 'decode', ours: name === 'coldHelpersOurs', parts: partBytes });
    })));
    cold[name].push({ ms: performance.now() - t, bytes: done.reduce((a, b) => a + b, 0), reads: ${COLD_HELPERS} });
  }
}
const behaviour = (await ask({ op: 'behaviour', cases: ${JSON.stringify(cases)} })).behaviour;
const gz = await (await fetch(${JSON.stringify(at)})).arrayBuffer();
const figures = (await ask({ op: 'measure', gz, rounds: ${ROUNDS}, pieces: ${JSON.stringify(INPUT_PIECES)} }, [gz])).figures;
worker.terminate();
return { behaviour, figures: { ...cold, ...partFigures, ...figures } };
`;

/** Read helpers of the cache read (cores but two, at most eight, on the 8-core machine). */
const COLD_HELPERS = 6;
/** The CPU time of the worker threads at each mark that the page reported, in order. */
const marks: Array<[string, number]> = [];
let shellPid = -1;

/** CPU seconds of the worker threads of the web processes of the shell `parent`. */
function workerCpuS(parent: number): number {
  let ticks = 0;
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      continue;
    }
    const close = stat.lastIndexOf(')');
    if (Number(stat.slice(close + 2).split(' ')[1]) !== parent) continue;
    let tids: string[] = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const t = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const c = t.lastIndexOf(')');
        if (!t.slice(t.indexOf('(') + 1, c).startsWith('WebCore: Worker')) continue;
        const fields = t.slice(c + 2).split(' ');
        ticks += Number(fields[11]) + Number(fields[12]);
      } catch {
        // The thread ended.
      }
    }
  }
  return ticks / 100;
}

test('gzip guide inflated in a worker of the real shell: DecompressionStream against ours', async () => {
  const shell = await startShell(
    SCRIPT(
      WORKER(inflateScript()),
      url,
      behaviourCases(),
      parts.map((p) => Buffer.from(p).toString('hex')),
    ),
    { timeoutMs: 900_000 },
  );
  shellPid = shell.child.pid ?? -1;
  marks.length = 0;
  const r = await shell.done;
  expect(scriptError(r), r.stderr.slice(-2000)).toBeUndefined();
  const out = r.result as { behaviour: never; figures: Record<string, Round[]> };
  // What a run cost is the difference to the next mark.
  for (let i = 0; i + 1 < marks.length; i++) {
    const [mark, cpuS] = marks[i];
    const [name, round] = mark.split('#');
    const run = out.figures[name]?.[Number(round)];
    if (run) run.cpuMs = (marks[i + 1][1] - cpuS) * 1000;
  }
  console.log(
    `\nInflate in a worker of the real shell: ${(xmlBytes / 1e6).toFixed(0)} MB of guide XML, gzip ${(gzipBytes / 1e6).toFixed(1)} MB, ` +
      `${ROUNDS} alternating rounds`,
  );
  printFigures(out.figures);
  console.log('How each ends a small stream:');
  printBehaviour(out.behaviour);
});
