// Stream player figures: time from load start to the first frame for the fixture stream on
// 127.0.0.1 in headless Chromium and in the real shell, side by side (median of 5 zaps); the
// first play of a freshly started shell, with and without the media warm-up the app runs
// once the guide is shown; segment throughput through the shell loader for an 8 Mbit/s
// rendition; and the web process's memory over a long playback in the shell
// (PLAYER_BENCH_MINUTES, default 10). Where a shell start's time goes is printed beside them:
// when each request's head and end came, the first append and the first frame, and one
// playlist request and one segment step by step against the bare command round trip and the
// web view's own fetch of the same URL. The machine's load average is printed with them.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { it } from 'vitest';
import { startAppServer } from '../tests/browser/app-server';
import { buildTestPages } from '../tests/browser/lib/build-pages';
import { launchChromium } from '../tests/browser/lib/chromium';
import { makeHlsMedia } from '../tests/fixtures/iptv-server/hls';
import { startIptvServer } from '../tests/fixtures/iptv-server/server';
import { runInShell, scriptError, startShell } from '../tests/shell/harness';

const LOADS = 5;
/** First plays measured per kind of start. */
const STARTS = 3;
/** How long a user looks at the guide before choosing the first channel. */
const CHOOSING_MS = 2000;
/** A first play (start, warm-up, choosing, play) that has not finished by then never will. */
const FIRST_PLAY_LIMIT_MS = 60_000;
const MINUTES = Number(process.env.PLAYER_BENCH_MINUTES ?? 10);
const TOP_BITRATE = 8_000_000;
/** Batches of ten requests timed per step (the web view rounds its clock to 1 ms). */
const STEP_BATCHES = 6;

const line = (name: string, value: string, target: string) =>
  console.log(`${name.padEnd(46)} ${value.padStart(14)}   target ${target}`);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Resident memory of the web processes started by the shell `pid`, in MB. */
function webProcessRssMb(pid: number): Promise<number> {
  return new Promise((resolve) => {
    execFile('ps', ['-eo', 'pid=,ppid=,rss=,args='], { encoding: 'utf8', maxBuffer: 1 << 24 }, (err, out) => {
      if (err) return resolve(0);
      const rows = out
        .split('\n')
        .map((l) => l.trim().split(/\s+/))
        .filter((r) => r.length >= 4);
      const family = new Set([String(pid)]);
      for (let grew = true; grew;) {
        grew = false;
        for (const r of rows) if (family.has(r[1]) && !family.has(r[0])) (family.add(r[0]), (grew = true));
      }
      let kb = 0;
      for (const r of rows)
        if (family.has(r[0]) && r.slice(3).join(' ').includes('WebKitWebProcess')) kb += Number(r[2]) || 0;
      resolve(kb / 1024);
    });
  });
}

// Page-side: one load with the engine, resolving with its start-up time once playing.
const PLAY_ONCE = `
  async function playOnce(url) {
    const { StreamPlayer } = window.__velmoraTest.modules['ui/player/StreamPlayer.ts'];
    const video = document.createElement('video');
    video.muted = true;
    document.body.appendChild(video);
    const player = new StreamPlayer({ getVideo: () => video });
    const t0 = Date.now();
    const p0 = performance.now();
    const marks = {};
    const unsubscribe = player.subscribe(() => {
      const s = player.getState();
      if (marks.parsed === undefined && s.qualityLevels.length > 0) marks.parsed = Date.now() - t0;
      if (marks.segment === undefined && s.loadProgress.fragmentsLoaded > 0) marks.segment = Date.now() - t0;
    });
    // The page thread's pauses: how long setUrl itself held it (the MediaSource attach runs
    // inside it) and the longest pause after that (creating the source buffers, as a rule).
    let lastTick = performance.now();
    let pause = 0;
    const ticker = setInterval(() => {
      const now = performance.now();
      pause = Math.max(pause, now - lastTick);
      lastTick = now;
    }, 2);
    player.setUrl(url);
    lastTick = performance.now();
    // Where the start-up goes: each request's head and end as the loader saw them, the first
    // append and the first decoded frame, in ms after the load started.
    const at = (t) => Math.round(t - p0);
    marks.setUrlBlock = at(lastTick);
    const hls = player.hlsRef.current;
    if (hls) {
      const E = hls.constructor.Events;
      const once = (event, fn) => hls.once(event, fn);
      once(E.MEDIA_ATTACHED, () => (marks.attached = at(performance.now())));
      once(E.MANIFEST_LOADED, (_e, d) => ((marks.masterHead = at(d.stats.loading.first)), (marks.masterEnd = at(d.stats.loading.end))));
      once(E.LEVEL_LOADED, (_e, d) => ((marks.levelHead = at(d.stats.loading.first)), (marks.levelEnd = at(d.stats.loading.end))));
      once(E.FRAG_LOADED, (_e, d) => ((marks.fragStart = at(d.frag.stats.loading.start)), (marks.fragEnd = at(d.frag.stats.loading.end))));
      once(E.BUFFER_CREATED, () => (marks.buffersCreated = at(performance.now())));
      once(E.BUFFER_APPENDED, () => (marks.appended = at(performance.now())));
      video.addEventListener('loadeddata', () => (marks.frame = at(performance.now())), { once: true });
    }
    for (let i = 0; i < 300 && player.getState().status !== 'playing'; i++) await new Promise((r) => setTimeout(r, 20));
    clearInterval(ticker);
    marks.longestPause = Math.round(pause);
    unsubscribe();
    const ms = player.getState().health.startupMs;
    return { ms, marks, player, video };
  }`;

// Page-side: the bare platform's MediaSource attach (element source set to the open event),
// what every load pays before hls.js can append anything.
const BARE_ATTACH = `
  async function bareAttach() {
    const video = document.createElement('video');
    video.muted = true;
    const source = new MediaSource();
    const url = URL.createObjectURL(source);
    const opened = new Promise((r) => source.addEventListener('sourceopen', r, { once: true }));
    const t0 = performance.now();
    video.src = url;
    await opened;
    const ms = performance.now() - t0;
    URL.revokeObjectURL(url);
    video.removeAttribute('src');
    video.load();
    return ms;
  }`;

it('player figures', async () => {
  const [dist, main, heavy] = await Promise.all([
    buildTestPages(undefined, ['player']),
    makeHlsMedia(),
    makeHlsMedia({ renditions: [{ name: 'top', width: 1280, height: 720, bitrate: TOP_BITRATE }] }),
  ]);
  const iptv = await startIptvServer();
  iptv.addHlsStream('main', main);
  iptv.addHlsStream('heavy', heavy);
  const app = await startAppServer({ distDir: dist });
  const url = `${iptv.url}/stream/main/master.m3u8`;

  try {
    // 1. Start-up in Chromium.
    const browser = await launchChromium({ args: ['--autoplay-policy=no-user-gesture-required'] });
    const chromium: number[] = [];
    const chromiumAttach: number[] = [];
    try {
      const page = await browser.newPage();
      await page.goto(`${app.url}/player.html`);
      await page.waitForFunction(() => document.title === 'player ready');
      for (let i = 0; i < LOADS; i++) {
        await page.evaluate((u) => (window as any).__player.mount(u), url);
        await page.waitForFunction(() => (window as any).__player.snapshot()?.status === 'playing', undefined, {
          timeout: 30_000,
        });
        chromium.push(await page.evaluate(() => (window as any).__player.snapshot().health.startupMs));
        await page.evaluate(() => (window as any).__player.unmount());
      }
      chromiumAttach.push(
        ...((await page.evaluate(
          `(async () => { ${BARE_ATTACH}; const out = []; for (let i = 0; i < ${LOADS}; i++) out.push(await bareAttach()); return out; })()`,
        )) as number[]),
      );
    } finally {
      await browser.close();
    }

    // 2. Start-up and loader throughput in the shell.
    const segmentUrls = heavy.renditions[0].segments.map((_s, k) => `${iptv.url}/stream/heavy/top/seg${k}.ts?n=${k}`);
    const shell = await runInShell(
      `while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
       ${PLAY_ONCE}
       // As in the app: the pipeline is warmed while the guide is shown, before any zap.
       await window.__velmoraTest.modules['ui/player/warmup.ts'].warmMediaPipeline();
       const startups = [];
       const marks = [];
       for (let i = 0; i < ${LOADS}; i++) {
         const { ms, marks: m, player, video } = await playOnce(${JSON.stringify(url)});
         startups.push(ms);
         marks.push(m);
         player.destroy();
         video.remove();
       }
       // One playlist request step by step: each command of the HTTP service as the page
       // sees it, the whole request through the loader, and beside them the bare scheme
       // round trip and the web view's own fetch of the same URL.
       const { invoke } = window.__velmoraTest.modules['ui/platform/shell/invoke.ts'];
       const steps = { bare: [], prepare: [], head: [], body: [], end: [], loader: [], webview: [], segment: [], webviewSegment: [] };
       const segmentUrl = ${JSON.stringify(`${iptv.url}/stream/main/${main.renditions[0].name}/seg0.ts`)};
       const clientConfig = { method: 'GET', url: ${JSON.stringify(url)}, headers: [['user-agent', 'Velmora']], data: null, maxRedirections: 10, connectTimeout: 15000 };
       const { NativeHttpLoader: StepLoader } = window.__velmoraTest.modules['ui/player/NativeHttpLoader.ts'];
       const loadText = (u, responseType = 'text') => new Promise((resolve, reject) => {
         new StepLoader().load({ url: u, responseType }, { loadPolicy: { maxLoadTimeMs: 20000 }, timeout: 0 },
           { onSuccess: (r) => resolve(r.data), onError: (e) => reject(new Error(e.text)), onTimeout: () => reject(new Error('timeout')) });
       });
       for (let i = 0; i < 20; i++) await invoke('plugin:bridge_test|empty');
       const BATCH = 10;
       for (let b = 0; b < ${STEP_BATCHES}; b++) {
         let t = performance.now();
         for (let i = 0; i < BATCH; i++) await invoke('plugin:bridge_test|empty');
         steps.bare.push((performance.now() - t) / BATCH);
         const sums = { prepare: 0, head: 0, body: 0, end: 0 };
         for (let i = 0; i < BATCH; i++) {
           t = performance.now();
           const rid = await invoke('plugin:http|fetch', { clientConfig });
           sums.prepare += performance.now() - t;
           t = performance.now();
           const head = await invoke('plugin:http|fetch_send', { rid });
           sums.head += performance.now() - t;
           t = performance.now();
           await invoke('plugin:http|fetch_read_body', { rid: head.rid });
           sums.body += performance.now() - t;
           t = performance.now();
           await invoke('plugin:http|fetch_read_body', { rid: head.rid });
           sums.end += performance.now() - t;
         }
         for (const k of Object.keys(sums)) steps[k].push(sums[k] / BATCH);
         t = performance.now();
         for (let i = 0; i < BATCH; i++) await loadText(${JSON.stringify(url)});
         steps.loader.push((performance.now() - t) / BATCH);
         t = performance.now();
         for (let i = 0; i < BATCH; i++) await (await fetch(${JSON.stringify(url)})).text();
         steps.webview.push((performance.now() - t) / BATCH);
         t = performance.now();
         for (let i = 0; i < BATCH; i++) await loadText(segmentUrl, 'arraybuffer');
         steps.segment.push((performance.now() - t) / BATCH);
         t = performance.now();
         for (let i = 0; i < BATCH; i++) await (await fetch(segmentUrl)).arrayBuffer();
         steps.webviewSegment.push((performance.now() - t) / BATCH);
       }
       ${BARE_ATTACH}
       const attaches = [];
       for (let i = 0; i < ${LOADS}; i++) attaches.push(await bareAttach());
       const { NativeHttpLoader } = window.__velmoraTest.modules['ui/player/NativeHttpLoader.ts'];
       const urls = ${JSON.stringify(segmentUrls)};
       const loadOne = (u) => new Promise((resolve, reject) => {
         new NativeHttpLoader().load({ url: u, responseType: 'arraybuffer' },
           { loadPolicy: { maxTimeToFirstByteMs: 10000, maxLoadTimeMs: 120000 }, timeout: 0 },
           { onSuccess: (r) => resolve(r.data.byteLength), onError: (e) => reject(new Error(e.text)), onTimeout: () => reject(new Error('timeout')) });
       });
       await loadOne(urls[0]);
       let bytes = 0;
       const t = performance.now();
       for (let i = 0; i < 30; i++) bytes += await loadOne(urls[i % urls.length]);
       const seconds = (performance.now() - t) / 1000;
       // The same bodies through the bare HTTP layer: what the loader itself costs.
       const { shellFetch } = window.__velmoraTest.modules['ui/platform/http.ts'];
       let bareBytes = 0;
       const tb = performance.now();
       for (let i = 0; i < 30; i++) bareBytes += (await (await shellFetch(urls[i % urls.length])).arrayBuffer()).byteLength;
       const bareSeconds = (performance.now() - tb) / 1000;
       return { startups, marks, steps, attaches, bytes, seconds, bareBytes, bareSeconds };`,
      { timeoutMs: 300_000 },
    );
    if (shell.exitCode !== 0) throw new Error(scriptError(shell) ?? shell.stderr.slice(-2000));
    const r = shell.result as {
      startups: number[];
      marks: Array<Record<string, number | undefined>>;
      steps: Record<string, number[]>;
      attaches: number[];
      bytes: number;
      seconds: number;
      bareBytes: number;
      bareSeconds: number;
    };

    // 3. The first play of a freshly started shell. GStreamer keeps its plugin registry in the
    //    cache folder: a user's very first start builds it, every later start reads it.
    const firstPlays: Record<string, number[]> = {};
    const warmCosts: number[] = [];
    const frozen: string[] = [];
    const keptCache = mkdtempSync(join(tmpdir(), 'velmora-bench-cache-'));
    try {
      for (const cache of ['fresh', 'kept'] as const) {
        for (const warm of [false, true]) {
          const key = `${cache} cache, ${warm ? 'warmed' : 'not warmed'}`;
          firstPlays[key] = [];
          for (let i = 0; i < STARTS; i++) {
            const env: Record<string, string> = cache === 'kept' ? { XDG_CACHE_HOME: keptCache } : {};
            const run = await runInShell(
              `while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
               ${PLAY_ONCE}
               let warmMs = null;
               if (${warm}) {
                 const t = performance.now();
                 await window.__velmoraTest.modules['ui/player/warmup.ts'].warmMediaPipeline();
                 warmMs = performance.now() - t;
               }
               await new Promise((r) => setTimeout(r, ${CHOOSING_MS}));
               const { ms, player, video } = await playOnce(${JSON.stringify(url)});
               player.destroy();
               video.remove();
               return { ms, warmMs };`,
              { timeoutMs: FIRST_PLAY_LIMIT_MS, env },
            );
            // Now and then the web process's page thread stays parked inside GStreamer for good
            // once the first media data is in: that start is counted and the others go on.
            if (run.exitCode === null) {
              frozen.push(`${key}, start ${i + 1}`);
              continue;
            }
            if (run.exitCode !== 0) throw new Error(scriptError(run) ?? run.stderr.slice(-2000));
            const out = run.result as { ms: number; warmMs: number | null };
            firstPlays[key].push(out.ms);
            if (out.warmMs !== null && cache === 'kept') warmCosts.push(Math.round(out.warmMs));
          }
        }
      }
    } finally {
      rmSync(keptCache, { recursive: true, force: true });
    }

    const c = median(chromium);
    const s = median(r.startups);
    const load = loadavg()
      .map((l) => l.toFixed(1))
      .join(' / ');
    console.log(`\nStream player (load average 1 / 5 / 15 min at the end: ${load} on 8 cores)`);
    line('load start to first frame, Chromium (median)', `${c} ms`, '-');
    line('load start to first frame, shell (median)', `${s} ms`, '-');
    line('shell / Chromium', `${(s / c).toFixed(2)}x`, '<= 1.5x');
    console.log(`  (Chromium ${chromium.join(', ')} ms; shell ${r.startups.join(', ')} ms)`);
    const parsed = median(r.marks.map((m) => m.parsed ?? NaN));
    const segment = median(r.marks.map((m) => m.segment ?? NaN));
    console.log(
      `  (shell: playlist parsed at ${parsed} ms, first segment loaded at ${segment} ms, first frame at ${s} ms)`,
    );
    const ms = (values: number[]) => `${Math.round(median(values))} ms`;
    const timeline = [
      'attached',
      'masterHead',
      'masterEnd',
      'levelHead',
      'levelEnd',
      'fragStart',
      'fragEnd',
      'buffersCreated',
      'appended',
      'frame',
    ]
      .map((k) => `${k} ${median(r.marks.map((m) => m[k] ?? NaN))}`)
      .join(', ');
    console.log(`  (shell, median ms after load start: ${timeline})`);
    const pauses = (k: string) => r.marks.map((m) => m[k]).join(', ');
    console.log(
      `  (shell page thread held by setUrl, the attach: ${pauses('setUrlBlock')} ms; longest pause after it: ${pauses('longestPause')} ms)`,
    );
    const stepMs = (k: string) => `${median(r.steps[k]).toFixed(2)} ms`;
    console.log('  one playlist request in the shell, per step (median of batches of 10):');
    line('    bare command round trip', stepMs('bare'), '-');
    line('    fetch (prepare)', stepMs('prepare'), '-');
    line('    fetch_send (to the head)', stepMs('head'), '-');
    line('    fetch_read_body (the body)', stepMs('body'), '-');
    line('    fetch_read_body (the end)', stepMs('end'), '-');
    line('    whole request through the loader', stepMs('loader'), '-');
    line("    bare: the web view's own fetch, same URL", stepMs('webview'), '-');
    line(
      `  one ${(main.renditions[0].segments[0].length / 1000).toFixed(0)} kB segment through the loader`,
      stepMs('segment'),
      '-',
    );
    line("    bare: the web view's own fetch, same URL", stepMs('webviewSegment'), '-');
    line('  MediaSource attach, bare Chromium (median)', ms(chromiumAttach), '-');
    line('  MediaSource attach, bare shell web view (median)', ms(r.attaches), '-');
    console.log(
      `  (Chromium ${chromiumAttach.map(Math.round).join(', ')} ms; shell ${r.attaches.map(Math.round).join(', ')} ms)`,
    );
    for (const [key, values] of Object.entries(firstPlays)) {
      const warmed = key.endsWith(', warmed');
      line(
        `first play after start, ${key}`,
        values.length ? `${median(values)} ms` : 'none played',
        warmed && key.startsWith('kept') ? '<= 600 ms' : '-',
      );
      console.log(`  (${values.join(', ')} ms)`);
    }
    console.log(`  (warm-up itself, paid while the guide is shown, kept cache: ${warmCosts.join(', ')} ms)`);
    line('  starts that never finished their first play', `${frozen.length} of ${4 * STARTS}`, '0');
    for (const f of frozen) console.log(`    (${f}: killed after ${FIRST_PLAY_LIMIT_MS / 1000} s)`);
    const bits = (r.bytes * 8) / r.seconds;
    line('loader throughput in the shell', `${(bits / 1e6).toFixed(1)} Mbit/s`, `>= ${(4 * TOP_BITRATE) / 1e6} Mbit/s`);
    line('  as a multiple of the 8 Mbit/s rendition', `${(bits / TOP_BITRATE).toFixed(1)}x`, '>= 4x');
    line(
      '  same bodies through the bare HTTP layer',
      `${((r.bareBytes * 8) / r.bareSeconds / 1e6).toFixed(1)} Mbit/s`,
      '-',
    );

    // 4. Memory over a long playback of the 8 Mbit/s stream in the shell.
    const running = await startShell(
      `while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
       ${PLAY_ONCE}
       const { player, video } = await playOnce(${JSON.stringify(`${iptv.url}/stream/heavy/master.m3u8`)});
       console.log('BENCH-PLAYING');
       await new Promise((r) => setTimeout(r, ${MINUTES * 60_000 + 20_000}));
       const st = player.getState();
       return { t: video.currentTime, status: st.status, stalls: st.health.stallCount, error: st.error };`,
      { timeoutMs: MINUTES * 60_000 + 120_000 },
    );
    // (The web view writes page console lines to either stream.)
    while (!(running.stdout() + running.stderr()).includes('BENCH-PLAYING')) {
      if (running.child.exitCode !== null) throw new Error(running.stderr().slice(-2000));
      await new Promise((res) => setTimeout(res, 200));
    }
    await new Promise((res) => setTimeout(res, 10_000));
    const samples = [await webProcessRssMb(running.child.pid!)];
    for (let m = 1; m <= MINUTES; m++) {
      await new Promise((res) => setTimeout(res, m === MINUTES ? 50_000 : 60_000));
      samples.push(await webProcessRssMb(running.child.pid!));
    }
    const end = await running.done;
    const outcome = end.result as { t: number; status: string; stalls: number; error: string | null };
    line(`web process memory after 10 s of playback`, `${samples[0].toFixed(0)} MB`, '-');
    line(`web process memory after ${MINUTES} min of playback`, `${samples[samples.length - 1].toFixed(0)} MB`, 'flat');
    console.log(
      `  (per minute: ${samples.map((m) => m.toFixed(0)).join(', ')} MB; played ${outcome?.t?.toFixed(0)} s, status ${outcome?.status}, stalls ${outcome?.stalls})`,
    );
  } finally {
    await app.close();
    await iptv.close();
  }
});
