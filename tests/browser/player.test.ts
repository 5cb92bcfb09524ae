// The stream player in Chromium against live HLS streams on 127.0.0.1 (made with ffmpeg at
// test time), with faults injected by the fixture server: it plays, recovers on its own
// within its limits and says plainly when it cannot.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { makeHlsMedia } from '../fixtures/iptv-server/hls';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { type AppServer, startAppServer } from './app-server';
import { buildTestPages } from './lib/build-pages';
import { type ChromiumSession, collectConsole, launchChromium } from './lib/chromium';

let iptv: IptvServer;
let app: AppServer;
let browser: ChromiumSession;
let page: Page;
let log: string[];

const SEGMENT = /^\/stream\/main\/[a-z]+\/seg\d\.ts\?n=/;

beforeAll(async () => {
  const [dist, main, hevc, aacMain, audioGroup] = await Promise.all([
    buildTestPages(undefined, ['player']),
    makeHlsMedia(),
    makeHlsMedia({ kind: 'hevc' }),
    makeHlsMedia({ kind: 'aac-main' }),
    makeHlsMedia({ kind: 'audio-group' }),
  ]);
  iptv = await startIptvServer();
  iptv.addHlsStream('main', main);
  iptv.addHlsStream('hevc', hevc);
  iptv.addHlsStream('aac', aacMain);
  iptv.addHlsStream('langs', audioGroup);
  app = await startAppServer({ distDir: dist });
  browser = await launchChromium({ args: ['--autoplay-policy=no-user-gesture-required'] });
});

afterAll(async () => {
  await browser?.close();
  await app?.close();
  await iptv?.close();
});

/** Opens the player on a stream; with `engine` options the engine runs without the hook. */
async function openPlayer(stream = 'main', engine?: Record<string, unknown>): Promise<string> {
  page = await browser.newPage();
  log = collectConsole(page);
  await page.goto(`${app.url}/player.html`);
  await page.waitForFunction(() => document.title === 'player ready');
  const url = `${iptv.url}/stream/${stream}/master.m3u8`;
  if (engine) await page.evaluate(([u, o]) => (window as any).__player.mountEngine(u, o), [url, engine] as const);
  else await page.evaluate((u) => (window as any).__player.mount(u), url);
  return url;
}

// The ladder's waits, shortened: hls.js retries the playlist twice itself (0.25 s, 0.5 s)
// before each fatal error, the ladder waits 0.1, 0.2 and 0.4 s, and the start-up limit is
// 2 s, well inside the ~4 s the ladder takes.
const QUICK_LADDER = {
  timings: { startupWatchdogMs: 2000, networkRetryDelaysMs: [100, 200, 400] },
  hlsConfig: { manifestLoadingMaxRetry: 2, manifestLoadingRetryDelay: 250, levelLoadingMaxRetry: 2, levelLoadingRetryDelay: 250 },
};

afterEach(async () => {
  iptv.clearFaults();
  await page?.evaluate(() => {
    (window as any).__player.unmount();
    localStorage.clear();
  });
  await page?.close();
});

/** Waits until the hook's state passes the check (written as page-side source). */
async function until(check: string, timeoutMs = 30_000): Promise<any> {
  try {
    await page.waitForFunction(
      `(() => { const s = window.__player.snapshot(); return !!s && (${check}); })()`,
      undefined,
      {
        timeout: timeoutMs,
        polling: 100,
      },
    );
  } catch (failure) {
    const s = await page.evaluate(() => (window as any).__player.snapshot());
    throw new Error(
      `${check} not reached: ${JSON.stringify({ status: s?.status, error: s?.error, t: s?.currentTime, events: s?.events?.slice(0, 12) })}\n${log.join('\n')}\n${failure}`,
    );
  }
  return page.evaluate(() => (window as any).__player.snapshot());
}

const has = (message: string) => `s.events.some((e) => e.message === ${JSON.stringify(message)})`;

describe('stream player in Chromium', () => {
  it('plays, lists the renditions, remembers the bandwidth and starts the next stream with it', async () => {
    await openPlayer();
    const s = await until('s.status === "playing" && s.currentTime > 2');
    expect(s.qualityLevels.map((l: any) => l.label)).toEqual(['540p', '360p', '180p']);
    expect(s.loadProgress.percent).toBe(100);
    expect(s.health.startupMs).toBeGreaterThan(0);
    expect(s.error).toBeNull();
    const stored = await page.evaluate(() => (window as any).__player.bandwidth());
    expect(stored['127.0.0.1'].estimate).toBeGreaterThanOrEqual(250_000);

    // A change of mode reloads with the remembered estimate; diagnostics alone do not reload.
    await page.evaluate(() => (window as any).__player.update({ showDiagnostics: true }));
    expect(
      (await until('true')).events.some((e: any) => e.message === 'Loading stream' && e.detail === 'balanced'),
    ).toBe(true);
    const remembered = (await page.evaluate(() => (window as any).__player.bandwidth()))['127.0.0.1'].estimate;
    await page.evaluate(() => (window as any).__player.update({ streamingMode: 'fast' }));
    const fast = await until(
      's.status === "playing" && s.events.some((e) => e.message === "Loading stream" && e.detail === "fast")',
    );
    expect(fast.events[fast.events.length - 1]).toMatchObject({ message: 'Loading stream', detail: 'fast' });
    expect(await page.evaluate(() => (window as any).__player.abrDefault())).toBe(remembered);
    expect(await page.evaluate(() => (window as any).__player.settings())).toEqual({
      streamingMode: 'fast',
      preferStability: true,
      showDiagnostics: true,
    });
  });

  it('plays on over a segment that answers 404', async () => {
    await openPlayer();
    const s = await until('s.status === "playing" && s.currentTime > 1');
    // The segment after the last one asked for: the next one the player will want.
    const asked = iptv.requests.filter((r) => SEGMENT.test(r.rawUrl)).map((r) => Number(r.query.n));
    const next = Math.max(...asked) + 1;
    iptv.fault(new RegExp(`^/stream/main/[a-z]+/seg\\d\\.ts\\?n=${next}$`), { status: 404 });
    const after = await until(`${has('HLS warning')} && s.currentTime > ${s.currentTime + 8}`, 40_000);
    expect(after.events.find((e: any) => e.message === 'HLS warning').detail).toContain('fragLoadError');
    expect(after.error).toBeNull();
  });

  it('retries a playlist that answers 404 after 1, 2 and 4 s, then gives up; a manual retry plays', async () => {
    iptv.fault('/stream/main/master.m3u8', { status: 404 });
    await openPlayer();
    const s = await until('s.status === "error"', 20_000);
    expect(s.error).toBe('Stream unavailable - check your connection');
    expect(s.events.filter((e: any) => e.message === 'Retrying stream load').map((e: any) => e.detail)).toEqual([
      '4000ms',
      '2000ms',
      '1000ms',
    ]);
    expect(s.isLoading).toBe(false);
    iptv.clearFaults();
    await page.evaluate(() => (window as any).__player.retry());
    await until('s.status === "playing" && s.currentTime > 1');
  });

  it.each([
    ['the master playlist answers', '/stream/main/master.m3u8'],
    ['the media playlists answer', /^\/stream\/main\/[a-z]+\/index\.m3u8/],
  ])('waits out the ladder when %s 503 and says the stream is unavailable', async (_what, route) => {
    iptv.fault(route, { status: 503 });
    const seen = iptv.requests.length;
    await openPlayer('main', QUICK_LADDER);
    const s = await until('s.status === "error"', 30_000);
    expect(s.error).toBe('Stream unavailable - check your connection');
    expect(s.events.filter((e: any) => e.message === 'Retrying stream load')).toHaveLength(3);
    expect(s.events.some((e: any) => e.message === 'Rebuilding stream player')).toBe(false);
    // Four attempts, each with hls.js's own two retries.
    const failed = iptv.requests.slice(seen).filter((r) => (typeof route === 'string' ? r.pathname === route : route.test(r.rawUrl)));
    expect(failed.length).toBeGreaterThanOrEqual(12);
  });

  it('restarts loading after a stall and rebuilds after a long one, then plays again', async () => {
    await openPlayer();
    await until('s.status === "playing" && s.currentTime > 1');
    iptv.fault(SEGMENT, { hold: true });
    await until(`s.status === "buffering" && ${has('Restarting HLS loading after stall')}`, 40_000);
    const rebuilt = await until(`${has('Rebuilding stream player')}`, 30_000);
    expect(rebuilt.events.find((e: any) => e.message === 'Rebuilding stream player').detail).toBe(
      'Long playback stall',
    );
    iptv.clearFaults();
    const s = await until('s.status === "playing" && s.currentTime > 1 && s.health.stallCount === 0', 30_000);
    expect(s.events.some((e: any) => e.message === 'Loading stream' && e.detail === 'recovery reload')).toBe(true);
  });

  it('caps the automatic quality at the second stall', async () => {
    await openPlayer();
    await until('s.status === "playing" && s.currentTime > 1 && s.hlsLevels === 3');
    for (const stalls of [1, 2]) {
      iptv.fault(SEGMENT, { delayMs: 9000, times: 3 });
      await until(`s.health.stallCount === ${stalls}`, 30_000);
      await until('s.status === "playing"', 30_000);
    }
    const s = await until('s.autoLevelCapping >= 0');
    expect(s.autoLevelCapping).toBeLessThan(2);
    expect(s.events.some((e: any) => /^Temporarily capped Auto quality at level \d$/.test(e.message))).toBe(true);
  });

  it('remaps an AAC Main audio rendition to AAC-LC and plays', async () => {
    await openPlayer('aac');
    const s = await until('s.status === "playing" && s.currentTime > 2', 40_000);
    const remaps = s.events.filter((e: any) => e.message.startsWith('Remapped audio'));
    expect(remaps.length, JSON.stringify(s.events)).toBeGreaterThan(0);
    expect(remaps[0].detail).toMatch(/mp4a\.40\.1.* -> .*mp4a\.40\.2/);
  });

  it('lists every audio and subtitle rendition of the master playlist and switches between them', async () => {
    await openPlayer('langs');
    const s = await until('s.status === "playing" && s.audioTracks.length === 2 && s.subtitleTracks.length === 1');
    expect(s.audioTracks.map((t: any) => [t.name, t.lang])).toEqual([
      ['English', 'en'],
      ['Deutsch', 'de'],
    ]);
    expect(s.subtitleTracks.map((t: any) => [t.name, t.lang])).toEqual([['English CC', 'en']]);
    expect([s.currentAudioTrack, s.currentSubtitleTrack]).toEqual([0, -1]);

    const seen = iptv.requests.length;
    await page.evaluate(() => {
      (window as any).__player.setAudioTrack(1);
      (window as any).__player.setSubtitleTrack(0);
    });
    const switched = await until(
      's.hlsAudioTrack === 1 && s.currentAudioTrack === 1 && s.currentSubtitleTrack === 0 && s.status === "playing"',
    );
    expect(switched.hlsSubtitleTrack).toBe(0);
    await until(`s.currentTime > ${s.currentTime + 3}`);
    const asked = iptv.requests.slice(seen).map((r) => r.pathname);
    expect(asked.some((p) => p.startsWith('/stream/langs/audio-de/seg'))).toBe(true);
    expect(asked.some((p) => p.startsWith('/stream/langs/subs/seg'))).toBe(true);
  });

  it('names the codec it cannot decode', async () => {
    await openPlayer('hevc');
    const s = await until('s.status === "error"', 30_000);
    expect(s.error).toMatch(/^Unsupported codec - this system cannot decode hvc1\.1\.6\.L93\.B0/);
    expect(s.hasHls).toBe(false);
  });

  it('rebuilds a start-up whose segments all fail, gives up after three rebuilds, and plays after a manual retry', async () => {
    iptv.fault(SEGMENT, { status: 404 });
    const seen = iptv.requests.length;
    const url = await openPlayer();
    const s = await until('s.status === "error"', 150_000);
    expect(s.error).toBe('Playback failed after multiple recovery attempts');
    // (Older events have made room for the many segment warnings.)
    expect(s.events.find((e: any) => e.message === 'Playback failed after multiple recovery attempts').detail).toBe(
      'No playback within 30 s of load start',
    );
    expect(iptv.requests.slice(seen).filter((r) => r.pathname === '/stream/main/master.m3u8')).toHaveLength(4);
    expect(s.loadProgress.percent).toBeLessThan(96);
    iptv.clearFaults();
    await page.evaluate(() => (window as any).__player.retry());
    const played = await until('s.status === "playing" && s.currentTime > 1');
    const text: string = await page.evaluate(() => (window as any).__player.diagnostics('Main'));
    expect(text).toContain(`URL: ${url}`);
    expect(text).toContain('Status: playing');
    expect(played.events[0].message).toBe('Playback started');
  }, 200_000);
});
