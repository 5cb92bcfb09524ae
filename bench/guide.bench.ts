// Guide load figures in Chromium: a synthetic guide (7,000 channels x 7 days, about 1,000,000
// programmes and 300 MB; GUIDE_BENCH=smoke for 700 channels, about 30 MB) served from 127.0.0.1
// through the development proxy, plain and gzip-compressed (GUIDE_BENCH_VARIANT=plain or gzip for
// one). Prints download-to-store time, the longest gap between animation frames, peak renderer
// memory, the later cache read, where the time of each went, and a whole-document
// fast-xml-parser parse of the same file for comparison.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { build } from 'vite';
import { it } from 'vitest';
import { startAppServer } from '../tests/browser/app-server';
import { launchChromium } from '../tests/browser/lib/chromium';
import { programmeCount } from '../tests/fixtures/xmltv/generate.mjs';
import { startGuideServer } from '../tests/fixtures/xmltv/server';
import { OPTIONS, line, phaseLines, wholeDocumentParse, writeGuide, writeGzip } from './guide-common';

const REPO = path.resolve(__dirname, '..');

/** Sum of the resident memory of Chromium's renderer processes, in MB. */
function rssOf(psOutput: string): number {
  let kb = 0;
  for (const line of psOutput.split('\n')) if (line.includes('--type=renderer')) kb += parseInt(line.trim(), 10) || 0;
  return kb / 1024;
}

function rendererRssMb(): Promise<number> {
  // Asynchronous, so sampling never stalls the guide server and proxy in this process.
  return new Promise((resolve) => {
    execFile('ps', ['-eo', 'rss=,args='], { encoding: 'utf8', maxBuffer: 1 << 24 }, (err, out) =>
      resolve(err ? 0 : rssOf(out)),
    );
  });
}

function sampler() {
  let peak = 0;
  let busy = false;
  const timer = setInterval(() => {
    if (busy) return;
    busy = true;
    void rendererRssMb().then((mb) => {
      peak = Math.max(peak, mb);
      busy = false;
    });
  }, 200);
  return {
    reset: async () => (peak = await rendererRssMb()),
    stop: async () => {
      clearInterval(timer);
      return Math.max(peak, await rendererRssMb());
    },
  };
}

it(`guide load of ${programmeCount(OPTIONS).toLocaleString('en')} programmes`, async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'velmora-guide-bench-'));
  const file = path.join(dir, 'guide.xml');
  const pages = path.join(dir, 'pages');
  await writeGuide(file);
  await writeGzip(file, file + '.gz');
  await build({
    configFile: path.join(REPO, 'tests/browser/pages/guide.vite.config.ts'),
    build: { outDir: pages, emptyOutDir: true },
  });
  const guides = await startGuideServer();
  guides.route('/guide.xml', { body: { file } });
  guides.route('/guide.xml.gz', { body: { file: file + '.gz' } });
  const app = await startAppServer({ distDir: pages });
  const browser = await launchChromium({ args: ['--js-flags=--max-old-space-size=4096'] });
  try {
    const sizeMb = statSync(file).size / 1e6;
    console.log(
      `\nguide: ${sizeMb.toFixed(0)} MB, ${programmeCount(OPTIONS).toLocaleString('en')} programmes, ${OPTIONS.channels} channels`,
    );

    let plainMs = 0;
    for (const variant of ['plain', 'gzip'] as const) {
      if (process.env.GUIDE_BENCH_VARIANT && process.env.GUIDE_BENCH_VARIANT !== variant) continue;
      const url = `${guides.url}/guide.xml${variant === 'gzip' ? '.gz' : ''}`;
      const memory = sampler();
      const page = await browser.newPage();
      await page.goto(`${app.url}/guide.html`);
      await page.waitForFunction(() => document.title === 'guide ready');
      await memory.reset();
      const load = await page.evaluate(async (url) => {
        const g = (window as any).__guide;
        const conn = { id: 'bench', createdAt: 0, type: 'm3u', name: 'Bench', playlistUrl: 'x', epgUrl: url };
        let mergeMs = 0;
        const r = await g.measure(async () => {
          const map = await g.fetchEPG(conn);
          const t = performance.now();
          g.useGuideStore.getState().mergeEPG(map);
          mergeMs = performance.now() - t;
          return map;
        });
        let programmes = 0;
        for (const l of r.value.values()) programmes += l.length;
        const phases = { ...(g.guideTimings ? g.guideTimings.load : {}), mergeMs };
        return { ms: r.ms, gap: r.maxFrameGapMs, channels: r.value.size, programmes, phases };
      }, url);
      const peakLoad = await memory.stop();
      await page.close();

      const page2 = await browser.newPage();
      await page2.goto(`${app.url}/guide.html`);
      await page2.waitForFunction(() => document.title === 'guide ready');
      const read = await page2.evaluate(async () => {
        const g = (window as any).__guide;
        const r = await g.measure(() => g.loadCachedEPG(undefined, 'bench'));
        let programmes = 0;
        for (const l of r.value.values()) programmes += l.length;
        return {
          ms: r.ms,
          gap: r.maxFrameGapMs,
          programmes,
          phases: { ...(g.guideTimings ? g.guideTimings.read : {}) },
        };
      });
      await page2.close();

      if (variant === 'plain') plainMs = load.ms;
      console.log(
        `\n[${variant}] loaded ${load.programmes.toLocaleString('en')} programmes in ${load.channels} channels; cache read ${read.programmes.toLocaleString('en')}`,
      );
      line('download start -> store + cache written', `${(load.ms / 1000).toFixed(1)} s`, '<= 20 s');
      line('longest gap between frames during load', `${load.gap.toFixed(0)} ms`, '<= 250 ms');
      line('peak renderer memory during load', `${(peakLoad / 1024).toFixed(2)} GB`, '<= 2.5 GB');
      line('later cache read', `${(read.ms / 1000).toFixed(1)} s`, '<= 3 s');
      line('longest gap between frames during cache read', `${read.gap.toFixed(0)} ms`, '<= 250 ms');
      phaseLines('load phases', load.phases);
      phaseLines('cache read phases', read.phases);
    }

    if (process.env.GUIDE_BENCH_SKIP_WHOLE !== '1') {
      const whole = wholeDocumentParse(file);
      const wholeMs = whole.ms;
      line('whole-document fast-xml-parser (Node)', `${(wholeMs / 1000).toFixed(1)} s`, 'ours >= 4x faster');
      if (plainMs)
        console.log(
          `  (${whole.programmes.toLocaleString('en')} programmes; ours ${(wholeMs / plainMs).toFixed(1)}x faster, including download and cache write)`,
        );
    }
  } finally {
    await browser.close();
    await app.close();
    await guides.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
