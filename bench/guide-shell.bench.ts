// Guide load figures inside the real shell (velmora-test-shell under Xvfb): the same synthetic
// guide as the Chromium benchmark, served from 127.0.0.1 and downloaded through the shell's
// HTTP service, plain and gzip-compressed. Prints download-to-store time, the longest gap
// between animation frames, peak web-process memory, the cache read that a later connect does,
// and where the time of each went (GUIDE_BENCH_VARIANT=plain or gzip runs one of the two).
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { it } from 'vitest';
import { programmeCount } from '../tests/fixtures/xmltv/generate.mjs';
import { startGuideServer } from '../tests/fixtures/xmltv/server';
import { startShell } from '../tests/shell/harness';
import { OPTIONS, line, phaseLines, writeGuide, writeGzip, type Phases } from './guide-common';

/** Sum of the resident memory of WebKit's web processes, in MB. */
function webProcessRssMb(): Promise<number> {
  return new Promise((resolve) => {
    execFile('ps', ['-eo', 'rss=,args='], { encoding: 'utf8', maxBuffer: 1 << 24 }, (err, out) => {
      if (err) return resolve(0);
      let kb = 0;
      for (const l of out.split('\n')) if (l.includes('WebKitWebProcess')) kb += parseInt(l.trim(), 10) || 0;
      resolve(kb / 1024);
    });
  });
}

// Runs in the test page: the load through fetchEPG (shell HTTP service, workers, cache write)
// and then the cache read, each with the longest gap between animation frames and the
// per-phase figures the guide code records.
const SCRIPT = (url: string) => `
  const m = window.__velmoraTest.modules;
  const { fetchEPG } = m['ui/guide-data/loaders.ts'];
  const { loadCachedEPG, guideTimings } = m['ui/guide-data/workerRun.ts'];
  const { useGuideStore } = m['ui/guide-state/store.ts'];
  async function measure(fn) {
    let last = performance.now(), maxGap = 0, running = true;
    const tick = (t) => { maxGap = Math.max(maxGap, t - last); last = t; if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const start = performance.now();
    const value = await fn();
    const ms = performance.now() - start;
    running = false;
    return { value, ms, gap: Math.max(maxGap, performance.now() - last) };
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
  async function overSocket() {
    const t = performance.now();
    const offer = await bodySocket(await rawFetch(${JSON.stringify(url)}));
    if (!offer) return { ms: 0, bytes: 0 };
    const bytes = await new Promise((resolve) => {
      const ws = new WebSocket(offer.url + '?token=' + offer.token);
      ws.binaryType = 'arraybuffer';
      let n = 0;
      ws.onmessage = (e) => { if (typeof e.data !== 'string') { n += e.data.byteLength; ws.send('1'); } };
      ws.onclose = () => resolve(n);
    });
    return { ms: performance.now() - t, bytes };
  }
  const transport = { scheme: await overScheme(), socket: await overSocket() };
  const conn = { id: 'bench', createdAt: 0, type: 'm3u', name: 'Bench', playlistUrl: 'x', epgUrl: ${JSON.stringify(url)} };
  let mergeMs = 0;
  const load = await measure(async () => {
    const map = await fetchEPG(conn);
    const t = performance.now();
    useGuideStore.getState().mergeEPG(map);
    mergeMs = performance.now() - t;
    return map;
  });
  const loadPhases = { ...(guideTimings ? guideTimings.load : {}), mergeMs };
  const loaded = { ms: load.ms, gap: load.gap, programmes: count(load.value), channels: load.value.size };
  load.value = null;
  useGuideStore.setState({ programsByChannel: new Map() });
  await new Promise((r) => setTimeout(r, 2000));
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
        let n = 0, got = 0;
        if (!parts) resolve(0);
        for (let i = 0; i < parts; i++) {
          const r = store.get([key, i]);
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
  return {
    transport,
    load: loaded,
    loadPhases,
    read: { ms: read.ms, gap: read.gap, programmes: read.value ? count(read.value) : 0, bare },
    readPhases: { ...(guideTimings ? guideTimings.read : {}) },
  };
`;

interface Figures {
  transport: { scheme: { ms: number; bytes: number }; socket: { ms: number; bytes: number } };
  load: { ms: number; gap: number; programmes: number; channels: number };
  loadPhases: Phases;
  read: { ms: number; gap: number; programmes: number; bare: { ms: number; bytes: number } };
  readPhases: Phases;
}

async function runVariant(name: string, url: string): Promise<void> {
  const shell = await startShell(SCRIPT(url), { timeoutMs: 600_000 });
  let peak = 0;
  let busy = false;
  const timer = setInterval(() => {
    if (busy) return;
    busy = true;
    void webProcessRssMb().then((mb) => {
      peak = Math.max(peak, mb);
      busy = false;
    });
  }, 250);
  const r = await shell.done;
  clearInterval(timer);
  const out = r.result as Figures | undefined;
  console.log(`\n[${name}]`);
  if (!out) {
    console.log(`real-shell guide load did not complete: exit ${r.exitCode}\n${r.stderr.slice(-2000)}`);
    return;
  }
  console.log(
    `loaded ${out.load.programmes.toLocaleString('en')} programmes in ${out.load.channels} channels; cache read ${out.read.programmes.toLocaleString('en')}`,
  );
  const rate = (t: { ms: number; bytes: number }) =>
    `${(t.ms / 1000).toFixed(1)} s, ${(t.bytes / 1e6 / (t.ms / 1000 || 1)).toFixed(0)} MB/s`;
  console.log(
    `transport alone (same body, this run): command scheme ${rate(out.transport.scheme)}; loopback socket ${rate(out.transport.socket)}`,
  );
  line(
    'download start -> store + cache written',
    `${(out.load.ms / 1000).toFixed(1)} s`,
    name === 'gzip' ? '<= 8 s' : '<= 12 s',
  );
  line('longest gap between frames during load', `${out.load.gap.toFixed(0)} ms`, '<= 150 ms');
  line('peak web-process memory (load, then read)', `${(peak / 1024).toFixed(2)} GB`, '<= 1.6 GB');
  line('later cache read', `${(out.read.ms / 1000).toFixed(1)} s`, '<= 1.5 s');
  console.log(
    `  bare IndexedDB get of the same record (this run, nothing decoded): ${rate(out.read.bare)}, ` +
      `${(out.read.bare.bytes / 1e6).toFixed(0)} MB stored; cache read ${(out.read.ms / (out.read.bare.ms || 1)).toFixed(1)}x of it`,
  );
  line('longest gap between frames during cache read', `${out.read.gap.toFixed(0)} ms`, '<= 250 ms');
  console.log(
    `  load body path: ${out.loadPhases.viaSocket ? 'loopback socket, into the cutting worker' : 'command scheme, through the page'}`,
  );
  phaseLines('load phases', out.loadPhases);
  phaseLines('cache read phases', out.readPhases);
}

it(`guide load of ${programmeCount(OPTIONS).toLocaleString('en')} programmes in the real shell, plain and gzip`, async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'velmora-guide-shell-bench-'));
  const file = path.join(dir, 'guide.xml');
  await writeGuide(file);
  await writeGzip(file, file + '.gz');
  const guides = await startGuideServer();
  guides.route('/guide.xml', { body: { file } });
  guides.route('/guide.xml.gz', { body: { file: file + '.gz' } });
  try {
    console.log(
      `\nguide (real shell): ${(statSync(file).size / 1e6).toFixed(0)} MB (gzip ${(statSync(file + '.gz').size / 1e6).toFixed(0)} MB), ` +
        `${programmeCount(OPTIONS).toLocaleString('en')} programmes`,
    );
    // One variant at a time, each in a shell of its own: the figures never share memory.
    if (process.env.GUIDE_BENCH_VARIANT !== 'gzip') await runVariant('plain', `${guides.url}/guide.xml`);
    if (process.env.GUIDE_BENCH_VARIANT !== 'plain') await runVariant('gzip', `${guides.url}/guide.xml.gz`);
  } finally {
    await guides.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
