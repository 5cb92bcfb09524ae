// Guide load figures inside the real shell (velmora-test-shell under Xvfb): the same synthetic
// guide as the Chromium benchmark, served from 127.0.0.1 and downloaded through the shell's
// HTTP service, plain and gzip-compressed. Prints download-to-store time, the longest gap
// between animation frames, peak web-process memory, the cache read that a later connect does,
// and where the time of each went (GUIDE_BENCH_VARIANT=plain or gzip runs one of the two;
// GUIDE_BENCH_TIMELINE=1 prints every memory sample with its phase, to see how long what lives).
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { it } from 'vitest';
import { programmeCount } from '../tests/fixtures/xmltv/generate.mjs';
import { startGuideServer } from '../tests/fixtures/xmltv/server';
import { startShell } from '../tests/shell/harness';
import { startBareSocket } from './bare-socket';
import { OPTIONS, line, phaseLines, webProcesses, writeGuide, writeGzip, type Phases } from './guide-common';

/**
 * CPU time of each thread of the web processes, as last seen, with the time it was first and
 * last seen: on a machine shared with other work, the busiest thread's own CPU time shows what
 * bounds the load better than the wall clock does.
 */
interface ThreadCpu {
  name: string;
  cpuS: number;
  firstS: number;
  lastS: number;
}
function sampleThreads(pids: number[], threads: Map<number, ThreadCpu>, nowS: number): void {
  for (const pid of pids) {
    let tids: string[];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      let stat: string;
      try {
        stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      } catch {
        continue;
      }
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      // utime and stime, fields 14 and 15 of the line, in clock ticks of 10 ms.
      const cpuS = (Number(fields[11]) + Number(fields[12])) / 100;
      const key = pid * 1e6 + Number(tid);
      const seen = threads.get(key);
      if (seen) {
        seen.cpuS = cpuS;
        seen.lastS = nowS;
      } else threads.set(key, { name: stat.slice(stat.indexOf('(') + 1, close), cpuS, firstS: nowS, lastS: nowS });
    }
  }
}

// Runs in the test page: the load through fetchEPG (shell HTTP service, workers; the cache
// write goes on after the guide is in the store) and then the cache read, each with the longest
// gap between animation frames and the per-phase figures the guide code records.
const SCRIPT = (url: string, bareUrl: string, transportOnly = false) => `
  const m = window.__velmoraTest.modules;
  // GUIDE_BENCH_CORES=n: the load sees n cores (and so takes n - 2 parse helpers).
  if (${Number(process.env.GUIDE_BENCH_CORES ?? 0)} > 0)
    Object.defineProperty(navigator, 'hardwareConcurrency', { value: ${Number(process.env.GUIDE_BENCH_CORES ?? 0)} });
  const { fetchEPG } = m['ui/guide-data/loaders.ts'];
  const { loadCachedEPG, guideTimings } = m['ui/guide-data/workerRun.ts'];
  const { useGuideStore } = m['ui/guide-state/store.ts'];
  // Gaps over 50 ms are kept with the time they began, to place them among the load's phases.
  async function measure(fn) {
    const start = performance.now();
    let last = start, maxGap = 0, running = true;
    const gaps = [];
    const tick = (t) => {
      if (t - last > 50) gaps.push([last - start, t - last]);
      maxGap = Math.max(maxGap, t - last);
      last = t;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const value = await fn();
    const ms = performance.now() - start;
    running = false;
    return { value, ms, gap: Math.max(maxGap, performance.now() - last), gaps };
  }
  const count = (map) => { let n = 0; for (const l of map.values()) n += l.length; return n; };
  // The transport alone, same body, same run: the service's body reads over the command
  // scheme, and the loopback socket (read on the page; nothing parsed).
  const { fetch: rawFetch, bodySocket } = m['ui/platform/shell/http/dist-js.ts'];
  async function overScheme() {
    const t = performance.now();
    const reader = (await rawFetch(${JSON.stringify(url)})).body.getReader();
    let bytes = 0;
    for (;;) { const { done, value } = await reader.read(); if (done) break; bytes += value.byteLength; }
    return { ms: performance.now() - t, bytes };
  }
  const readSocket = (at) => new Promise((resolve) => {
    const ws = new WebSocket(at);
    ws.binaryType = 'arraybuffer';
    let n = 0;
    ws.onopen = () => ws.send('start');
    ws.onmessage = (e) => { if (typeof e.data !== 'string') { n += e.data.byteLength; ws.send('1'); } };
    ws.onclose = () => resolve(n);
  });
  async function overSocket() {
    const t = performance.now();
    const offer = await bodySocket(await rawFetch(${JSON.stringify(url)}));
    if (!offer) return { ms: 0, bytes: 0 };
    const bytes = await readSocket(offer.url + '?token=' + offer.token);
    return { ms: performance.now() - t, bytes };
  }
  // The bare platform: the same file from a plain loopback WebSocket server, same frames.
  async function overBare() {
    const t = performance.now();
    const bytes = await readSocket(${JSON.stringify(bareUrl)});
    return { ms: performance.now() - t, bytes };
  }
  // Each with its longest frame gap: what the transport alone costs the page's frames.
  const framed = async (fn) => {
    const r = await measure(fn);
    return { ...r.value, gap: r.gap };
  };
  if (${transportOnly}) return { transport: { socket: await framed(overSocket) } };
  const transport = { scheme: await framed(overScheme), socket: await framed(overSocket), bare: await framed(overBare) };
  const conn = { id: 'bench', createdAt: 0, type: 'm3u', name: 'Bench', playlistUrl: 'x', epgUrl: ${JSON.stringify(url)} };
  let mergeMs = 0;
  console.log('GUIDE-PHASE load');
  const load = await measure(async () => {
    const map = await fetchEPG(conn);
    const t = performance.now();
    useGuideStore.getState().mergeEPG(map);
    mergeMs = performance.now() - t;
    return map;
  });
  const loadPhases = { ...(guideTimings ? guideTimings.load : {}), mergeMs };
  const loaded = { ms: load.ms, gap: load.gap, gaps: load.gaps, programmes: count(load.value), channels: load.value.size };
  load.value = null;
  useGuideStore.setState({ programsByChannel: new Map() });
  await new Promise((r) => setTimeout(r, 2000));
  console.log('GUIDE-PHASE read');
  const read = await measure(() => loadCachedEPG(undefined, 'bench'));
  // The platform alone, same record, same run: IndexedDB's get of the record and its parts in
  // one transaction, nothing decoded or built.
  async function bareGet() {
    const { openEPGCache, epgCacheKey, EPG_CACHE_STORE } = m['ui/guide-data/cache.ts'];
    const t = performance.now();
    const db = await openEPGCache();
    const key = epgCacheKey('bench');
    const bytes = await new Promise((resolve) => {
      const store = db.transaction(EPG_CACHE_STORE, 'readonly').objectStore(EPG_CACHE_STORE);
      const head = store.get(key);
      head.onsuccess = () => {
        const parts = head.result?.parts ?? 0;
        const partKey = head.result?.partKey ?? key;
        let n = 0, got = 0;
        if (!parts) resolve(0);
        for (let i = 0; i < parts; i++) {
          const r = store.get([partKey, i]);
          r.onsuccess = () => { n += r.result?.bytes?.byteLength ?? 0; if (++got === parts) resolve(n); };
          r.onerror = () => resolve(-1);
        }
      };
      head.onerror = () => resolve(-1);
    });
    db.close();
    return { ms: performance.now() - t, bytes };
  }
  const bare = await bareGet();
  // The read map builds each channel's list when it is first read: what the first screen reads,
  // then what reading every list costs on top of the read.
  function readAll(map) {
    if (!map) return { programmes: 0, screenMs: 0, allMs: 0 };
    let t = performance.now();
    let screen = 0;
    for (const key of [...map.keys()].slice(0, 30)) screen += map.get(key).length;
    const screenMs = performance.now() - t;
    t = performance.now();
    const programmes = count(map);
    return { programmes, screenMs, allMs: performance.now() - t, screen };
  }
  return {
    transport,
    load: loaded,
    loadPhases,
    read: { ms: read.ms, gap: read.gap, ...readAll(read.value), bare },
    readPhases: { ...(guideTimings ? guideTimings.read : {}) },
  };
`;

interface Transport {
  ms: number;
  bytes: number;
  gap: number;
}

interface Figures {
  transport: { scheme: Transport; socket: Transport; bare: Transport };
  load: { ms: number; gap: number; gaps: Array<[number, number]>; programmes: number; channels: number };
  loadPhases: Phases;
  read: {
    ms: number;
    gap: number;
    programmes: number;
    screenMs: number;
    allMs: number;
    bare: { ms: number; bytes: number };
  };
  readPhases: Phases;
}

/**
 * The socket alone as it was, compressing every piece (permessage-deflate, which the shell no
 * longer negotiates; test builds can turn it back on), in a shell of its own.
 */
async function deflatingSocket(url: string): Promise<Transport | null> {
  const shell = await startShell(SCRIPT(url, '', true), {
    timeoutMs: 600_000,
    env: { VELMORA_TEST_BODY_SOCKET_DEFLATE: '1' },
  });
  const r = await shell.done;
  return (r.result as { transport: { socket: Transport } } | undefined)?.transport.socket ?? null;
}

async function runVariant(name: string, url: string, bareUrl: string): Promise<void> {
  const before = name === 'plain' ? await deflatingSocket(url) : null;
  const shell = await startShell(SCRIPT(url, bareUrl), { timeoutMs: 600_000 });
  let peak = 0;
  /** Peak memory by the page's phase (transport, load, read) as its last marker line names it. */
  const peaks: Record<string, number> = {};
  let busy = false;
  const started = Date.now();
  const threads = new Map<number, ThreadCpu>();
  const timeline: string[] = [];
  const timer = setInterval(() => {
    if (busy) return;
    busy = true;
    void webProcesses(shell.child.pid ?? -1).then(({ mb, pids }) => {
      peak = Math.max(peak, mb);
      const phase = [...(shell.stdout() + shell.stderr()).matchAll(/GUIDE-PHASE (\w+)/g)].at(-1)?.[1] ?? 'transport';
      peaks[phase] = Math.max(peaks[phase] ?? 0, mb);
      timeline.push(`${((Date.now() - started) / 1000).toFixed(2)} ${phase} ${mb.toFixed(0)}`);
      sampleThreads(pids, threads, (Date.now() - started) / 1000);
      busy = false;
    });
  }, 250);
  const r = await shell.done;
  clearInterval(timer);
  const out = r.result as Figures | undefined;
  if (process.env.GUIDE_BENCH_TIMELINE) console.log('memory timeline (s, phase, MB):\n' + timeline.join('\n'));
  console.log(`\n[${name}]`);
  if (!out) {
    console.log(`real-shell guide load did not complete: exit ${r.exitCode}\n${r.stderr.slice(-2000)}`);
    return;
  }
  console.log(
    `loaded ${out.load.programmes.toLocaleString('en')} programmes in ${out.load.channels} channels; cache read ${out.read.programmes.toLocaleString('en')}`,
  );
  const rate = (t: { ms: number; bytes: number; gap?: number }) =>
    `${(t.ms / 1000).toFixed(1)} s, ${(t.bytes / 1e6 / (t.ms / 1000 || 1)).toFixed(0)} MB/s` +
    (t.gap === undefined ? '' : `, longest frame gap ${t.gap.toFixed(0)} ms`);
  console.log(
    `transport alone (same body, this run): command scheme ${rate(out.transport.scheme)}; loopback socket ${rate(out.transport.socket)}`,
  );
  console.log(
    `  loopback socket: ${before ? `before (deflate, as negotiated until now) ${rate(before)}; ` : ''}` +
      `now (no extension) ${rate(out.transport.socket)}; bare loopback WebSocket, same frames ${rate(out.transport.bare)}`,
  );
  line(
    'download start -> guide in the store',
    `${(out.load.ms / 1000).toFixed(1)} s`,
    name === 'gzip' ? '<= 6 s' : '<= 8 s (moonshot 6 s)',
  );
  line('longest gap between frames during load', `${out.load.gap.toFixed(0)} ms`, '<= 100 ms');
  line('peak web-process memory (load, then read)', `${(peak / 1024).toFixed(2)} GB`, '<= 1.5 GB');
  console.log(
    '  peak by phase: ' +
      Object.entries(peaks)
        .map(([phase, mb]) => `${phase} ${(mb / 1024).toFixed(2)} GB`)
        .join(', '),
  );
  line('later cache read', `${(out.read.ms / 1000).toFixed(1)} s`, '<= 1 s');
  console.log(
    `  bare IndexedDB get of the same record (this run, nothing decoded): ${rate(out.read.bare)}, ` +
      `${(out.read.bare.bytes / 1e6).toFixed(0)} MB stored; cache read ${(out.read.ms / (out.read.bare.ms || 1)).toFixed(1)}x of it`,
  );
  line('longest gap between frames during cache read', `${out.read.gap.toFixed(0)} ms`, '<= 250 ms');
  console.log(
    `  lists built on first read: the first 30 channels' ${out.read.screenMs.toFixed(0)} ms, ` +
      `then every other list ${(out.read.allMs / 1000).toFixed(2)} s (only a walk over the whole guide pays it)`,
  );
  console.log(
    `  load body path: ${out.loadPhases.viaSocket ? 'loopback socket, into the cutting worker' : 'command scheme, through the page'}`,
  );
  phaseLines('load phases', out.loadPhases);
  const p = out.loadPhases;
  const bodyRead = (p.firstByteMs ?? 0) + (p.downloadMs ?? 0);
  const longest = [...out.load.gaps].sort((a, b) => b[1] - a[1]).slice(0, 6);
  console.log(
    `  frame gaps over 50 ms during load: ${out.load.gaps.length}; body read at ${(bodyRead / 1000).toFixed(1)} s, ` +
      `parse over at ${((bodyRead + (p.parseTailMs ?? 0)) / 1000).toFixed(1)} s; longest: ` +
      longest.map(([at, ms]) => `${ms.toFixed(0)} ms at ${(at / 1000).toFixed(1)} s`).join(', '),
  );
  phaseLines('cache read phases', out.readPhases);
  const busiest = [...threads.values()].filter((t) => t.cpuS >= 0.5).sort((a, b) => a.firstS - b.firstS);
  console.log('  web-process threads with 0.5 s of CPU or more (whole run: transport, load, cache read):');
  for (const t of busiest) {
    console.log(
      `    ${t.name.padEnd(18)} ${t.cpuS.toFixed(2).padStart(7)} s CPU, seen ${t.firstS.toFixed(1)}-${t.lastS.toFixed(1)} s`,
    );
  }
}

it(`guide load of ${programmeCount(OPTIONS).toLocaleString('en')} programmes in the real shell, plain and gzip`, async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'velmora-guide-shell-bench-'));
  const file = path.join(dir, 'guide.xml');
  await writeGuide(file);
  await writeGzip(file, file + '.gz');
  const guides = await startGuideServer();
  guides.route('/guide.xml', { body: { file } });
  guides.route('/guide.xml.gz', { body: { file: file + '.gz' } });
  const bare = await startBareSocket(file);
  const bareGzip = await startBareSocket(file + '.gz');
  try {
    console.log(
      `\nguide (real shell): ${(statSync(file).size / 1e6).toFixed(0)} MB (gzip ${(statSync(file + '.gz').size / 1e6).toFixed(0)} MB), ` +
        `${programmeCount(OPTIONS).toLocaleString('en')} programmes`,
    );
    // One variant at a time, each in a shell of its own: the figures never share memory.
    if (process.env.GUIDE_BENCH_VARIANT !== 'gzip') await runVariant('plain', `${guides.url}/guide.xml`, bare.url);
    if (process.env.GUIDE_BENCH_VARIANT !== 'plain')
      await runVariant('gzip', `${guides.url}/guide.xml.gz`, bareGzip.url);
  } finally {
    await bare.close();
    await bareGzip.close();
    await guides.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
