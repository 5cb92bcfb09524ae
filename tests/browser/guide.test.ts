// Guide data in Chromium with real module workers: the streamed download, parse and cache,
// the worker-side cache read, gzip bodies, failures, and both parsers on real guides.
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { build } from 'vite';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { generateGuideText } from '../fixtures/xmltv/generate.mjs';
import { startGuideServer, type GuideServer } from '../fixtures/xmltv/server';
import { startAppServer, type AppServer } from './app-server';
import { launchChromium, collectConsole, type ChromiumSession } from './lib/chromium';
import { realdataFile } from '../realdata';

const REPO = path.resolve(__dirname, '../..');

let guides: GuideServer;
let app: AppServer;
let browser: ChromiumSession;
let pagesDir: string;

const SMALL = { channels: 40, days: 2, programmesPerDay: 12, seed: 5 };
const SMALL_TEXT = generateGuideText(SMALL);

beforeAll(async () => {
  pagesDir = mkdtempSync(path.join(tmpdir(), 'velmora-guide-pages-'));
  await build({
    configFile: path.join(REPO, 'tests/browser/pages/guide.vite.config.ts'),
    build: { outDir: pagesDir, emptyOutDir: true },
  });
  guides = await startGuideServer();
  guides.route('/guide.xml', { body: { text: SMALL_TEXT } });
  guides.route('/guide.xml.gz', { body: { bytes: new Uint8Array(zlib.gzipSync(SMALL_TEXT)) } });
  guides.route('/error.html', { body: { text: '<html><body><h1>Service unavailable</h1></body></html>' } });
  app = await startAppServer({ distDir: pagesDir });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await app?.close();
  await guides?.close();
  if (pagesDir) rmSync(pagesDir, { recursive: true, force: true });
});

async function guidePage(): Promise<{ page: Page; log: string[] }> {
  const page = await browser.newPage();
  const log = collectConsole(page);
  await page.goto(`${app.url}/guide.html`);
  await page.waitForFunction(() => document.title === 'guide ready');
  return { page, log };
}

describe('guide data in the browser', () => {
  it('loads, parses in workers, caches and reads the cache back in a worker', async () => {
    const { page, log } = await guidePage();
    const result = await page.evaluate(async (base) => {
      const g = (window as any).__guide;
      const texts: string[] = [];
      const run = async (id: string, url: string) => {
        const map = await g.fetchEPG(
          { id, createdAt: 0, type: 'm3u', name: 'M', playlistUrl: 'x', epgUrl: url },
          (t: string) => texts.push(t),
        );
        let n = 0;
        for (const l of map.values()) n += l.length;
        const cached = await g.loadCachedEPG(undefined, id);
        let m = 0;
        for (const l of cached.values()) m += l.length;
        return {
          channels: map.size,
          programmes: n,
          cachedProgrammes: m,
          sameOrder: [...map.keys()].join() === [...cached.keys()].join(),
          // Every programme as loaded, read back from the cache's parts by the read helpers.
          sameProgrammes: JSON.stringify([...map]) === JSON.stringify([...cached]),
        };
      };
      const plain = await run('plain', base + '/guide.xml');
      const gz = await run('gz', base + '/guide.xml.gz');
      const oneShot = await g.parseXMLTVInWorker(
        await (await fetch('/api/proxy?url=' + encodeURIComponent(base + '/guide.xml'))).text(),
      );
      return { plain, gz, texts: texts.slice(0, 4), oneShotChannels: oneShot.size };
    }, guides.url);
    expect(result.plain).toEqual({
      channels: 40,
      programmes: 960,
      cachedProgrammes: 960,
      sameOrder: true,
      sameProgrammes: true,
    });
    expect(result.gz).toEqual(result.plain);
    expect(result.oneShotChannels).toBe(40);
    expect(result.texts).toEqual([
      'Downloading EPG data...',
      'Parsing EPG data...',
      'Caching guide data...',
      'EPG loaded: 40 channels with guide data',
    ]);
    // the workers did the work: no fallback warning
    expect(log.join('\n')).not.toContain('falling back');
  });

  it('fails on 404 and on a body without programmes, keeping the cache', async () => {
    const { page } = await guidePage();
    const result = await page.evaluate(async (base) => {
      const g = (window as any).__guide;
      const conn = (url: string) => ({
        id: 'keep',
        createdAt: 0,
        type: 'm3u',
        name: 'M',
        playlistUrl: 'x',
        epgUrl: url,
      });
      await g.fetchEPG(conn(base + '/guide.xml'));
      const errors: string[] = [];
      for (const url of [base + '/missing.xml', base + '/error.html']) {
        await g.fetchEPG(conn(url)).catch((e: Error) => errors.push(e.message));
      }
      const cached = await g.loadCachedEPG(undefined, 'keep');
      return { errors, cachedChannels: cached?.size ?? 0 };
    }, guides.url);
    expect(result.errors).toEqual(['EPG download failed: 404', 'EPG contained no programme data']);
    expect(result.cachedChannels).toBe(40);
  });

  // The quirks of this guide (gzip, size) are covered by our fixtures in the unit tests; this
  // one compares the two parsers of a real browser on a large real guide.
  const gz = realdataFile('xmltv/cn_5iclub_2026-08.xml.gz', 'comparing both parsers on the large real guide') ?? '';
  it.runIf(gz !== '')('both parsers read the large real guide alike', async () => {
    const { page } = await guidePage();
    const text = zlib.gunzipSync(readFileSync(gz)).toString('utf8');
    const counts = await page.evaluate((t) => {
      const g = (window as any).__guide;
      const count = (m: Map<string, unknown[]>) => [...m.values()].reduce((n, l) => n + l.length, 0);
      return [count(new Map(g.parseXMLTV(t))), count(g.parseXMLTVOnMainThread(t))];
    }, text);
    expect(counts[0]).toBe(counts[1]);
    expect(counts[0]).toBe((text.match(/<programme\b/g) ?? []).length);
  });
});
