// Stream player figures: time from load start to the first frame for the fixture stream on
// 127.0.0.1 in headless Chromium and in the real shell, side by side; segment throughput
// through the shell loader for an 8 Mbit/s rendition; and the web process's memory over a
// long playback in the shell (PLAYER_BENCH_MINUTES, default 10).
import { execFile } from 'node:child_process';
import { it } from 'vitest';
import { startAppServer } from '../tests/browser/app-server';
import { buildTestPages } from '../tests/browser/lib/build-pages';
import { launchChromium } from '../tests/browser/lib/chromium';
import { makeHlsMedia } from '../tests/fixtures/iptv-server/hls';
import { startIptvServer } from '../tests/fixtures/iptv-server/server';
import { runInShell, scriptError, startShell } from '../tests/shell/harness';

const LOADS = 5;
const MINUTES = Number(process.env.PLAYER_BENCH_MINUTES ?? 10);
const TOP_BITRATE = 8_000_000;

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
    const marks = {};
    const unsubscribe = player.subscribe(() => {
      const s = player.getState();
      if (marks.parsed === undefined && s.qualityLevels.length > 0) marks.parsed = Date.now() - t0;
      if (marks.segment === undefined && s.loadProgress.fragmentsLoaded > 0) marks.segment = Date.now() - t0;
    });
    player.setUrl(url);
    for (let i = 0; i < 300 && player.getState().status !== 'playing'; i++) await new Promise((r) => setTimeout(r, 20));
    unsubscribe();
    const ms = player.getState().health.startupMs;
    return { ms, marks, player, video };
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
    } finally {
      await browser.close();
    }

    // 2. Start-up and loader throughput in the shell.
    const segmentUrls = heavy.renditions[0].segments.map((_s, k) => `${iptv.url}/stream/heavy/top/seg${k}.ts?n=${k}`);
    const shell = await runInShell(
      `while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
       ${PLAY_ONCE}
       const startups = [];
       const marks = [];
       for (let i = 0; i < ${LOADS}; i++) {
         const { ms, marks: m, player, video } = await playOnce(${JSON.stringify(url)});
         startups.push(ms);
         marks.push(m);
         player.destroy();
         video.remove();
       }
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
       return { startups, marks, bytes, seconds, bareBytes, bareSeconds };`,
      { timeoutMs: 300_000 },
    );
    if (shell.exitCode !== 0) throw new Error(scriptError(shell) ?? shell.stderr.slice(-2000));
    const r = shell.result as {
      startups: number[];
      marks: Array<{ parsed?: number; segment?: number }>;
      bytes: number;
      seconds: number;
      bareBytes: number;
      bareSeconds: number;
    };

    const c = median(chromium);
    const s = median(r.startups);
    console.log('\nStream player');
    line('load start to first frame, Chromium (median)', `${c} ms`, '-');
    line('load start to first frame, shell (median)', `${s} ms`, '-');
    line('shell / Chromium', `${(s / c).toFixed(2)}x`, '<= 1.5x');
    console.log(`  (Chromium ${chromium.join(', ')} ms; shell ${r.startups.join(', ')} ms)`);
    const parsed = median(r.marks.map((m) => m.parsed ?? NaN));
    const segment = median(r.marks.map((m) => m.segment ?? NaN));
    console.log(
      `  (shell: playlist parsed at ${parsed} ms, first segment loaded at ${segment} ms, first frame at ${s} ms)`,
    );
    const bits = (r.bytes * 8) / r.seconds;
    line('loader throughput in the shell', `${(bits / 1e6).toFixed(1)} Mbit/s`, `>= ${(4 * TOP_BITRATE) / 1e6} Mbit/s`);
    line('  as a multiple of the 8 Mbit/s rendition', `${(bits / TOP_BITRATE).toFixed(1)}x`, '>= 4x');
    line(
      '  same bodies through the bare HTTP layer',
      `${((r.bareBytes * 8) / r.bareSeconds / 1e6).toFixed(1)} Mbit/s`,
      '-',
    );

    // 3. Memory over a long playback of the 8 Mbit/s stream in the shell.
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
