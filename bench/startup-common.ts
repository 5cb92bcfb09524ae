// Shared pieces of the start-up benchmarks: a stored M3U connection of 10,000 channels (or
// STARTUP_CHANNELS) whose
// guide (~1 million programmes) the application itself has cached, and the page scripts that
// set it up through the wizard and then time the next start to the first guide paint.
import { createWriteStream, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { generateGuide } from '../tests/fixtures/xmltv/generate.mjs';
import { type GuideServer, startGuideServer } from '../tests/fixtures/xmltv/server';

/** STARTUP_CHANNELS=100000 times a provider-sized playlist; its guide covers the first 10,000. */
export const CHANNELS = Number(process.env.STARTUP_CHANNELS) || 10_000;
/**
 * STARTUP_FORM=plain: attribute-less entries (`#EXTINF:-1,Name`) as many providers serve them.
 * They carry no guide ids, so that connection has no guide: the restart shows every channel.
 */
export const PLAIN = process.env.STARTUP_FORM === 'plain';
export const GUIDE = { channels: Math.min(CHANNELS, 10_000), days: 5, programmesPerDay: 20, seed: 3, start: Date.now() - 86_400_000 };
export const PROGRAMMES = PLAIN ? 0 : GUIDE.channels * GUIDE.days * GUIDE.programmesPerDay;
export const FRAME_GAP_TARGET_MS = 250;

export function playlist(): string {
  const lines = ['#EXTM3U'];
  for (let c = 0; c < CHANNELS; c++) {
    lines.push(
      PLAIN
        ? `#EXTINF:-1,UK: Channel ${c} HD`
        : `#EXTINF:-1 tvg-id="ch${c}.synthetic" group-title="UK: Group ${c % 40}",UK: Channel ${c} HD`,
    );
    lines.push(`http://127.0.0.1:9/live/${c}.m3u8`);
  }
  return lines.join('\n') + '\n';
}

export interface StartupFixture {
  server: GuideServer;
  playlistUrl: string;
  guideUrl: string;
  close(): Promise<void>;
}

export async function startStartupFixture(): Promise<StartupFixture> {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-startup-'));
  const file = join(dir, 'guide.xml');
  const out = createWriteStream(file);
  for (const piece of PLAIN ? [] : generateGuide(GUIDE)) {
    if (!out.write(piece)) await new Promise<void>((r) => out.once('drain', () => r()));
  }
  await new Promise<void>((resolve, reject) => out.end((err?: Error) => (err ? reject(err) : resolve())));
  const server = await startGuideServer();
  server.route('/list.m3u', { body: { text: playlist() } });
  server.route('/guide.xml', { body: { file } });
  return {
    server,
    playlistUrl: `${server.url}/list.m3u`,
    guideUrl: PLAIN ? '' : `${server.url}/guide.xml`,
    async close() {
      await server.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Page script: a first run through the wizard with the M3U source; the wizard caches the guide. */
export const setupScript = (playlistUrl: string, guideUrl: string) => String.raw`
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (what, probe, ms = 600000) => {
  for (let t = 0; t < ms; t += 100) {
    const v = probe();
    if (v) return v;
    await wait(100);
  }
  throw new Error(what + ' did not appear: ' + document.body.innerText.slice(0, 300));
};
const press = async (text) => (await until(text, () => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled))).click();
const type = (selector, value) => {
  const input = document.querySelector(selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
await press('Get Started');
[...document.querySelectorAll('.wizard-type-card')].find((c) => c.textContent.includes('M3U Playlist')).click();
await press('Next');
await until('the playlist field', () => document.querySelector('#wiz-playlist'));
type('#wiz-playlist', '${playlistUrl}');
type('#wiz-epg', '${guideUrl}');
await press('Next');
const started = performance.now();
await press('Next');
await until('the done step', () => document.querySelector('.wizard-done'));
const loadedMs = performance.now() - started;
await press('Open Guide');
await until('the guide', () => document.querySelector('.epg-grid-row'));
return { loadedMs, done: document.querySelector('.epg-channel-count').textContent };
`;

/**
 * Watches frames from as early as it runs: the largest gap between two animation frames, and
 * the time from navigation start to the first frame that shows guide rows.
 */
export const frameMonitor = String.raw`
(() => {
  const w = window;
  w.__startup = { maxGap: 0, maxGapAt: 0, gaps: [], frames: 0, firstFrame: null, firstGuidePaint: null, splashSeen: false, longTasks: [] };
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (w.__startup.firstGuidePaint === null) w.__startup.longTasks.push([Math.round(e.startTime), Math.round(e.duration)]);
    }).observe({ type: 'longtask', buffered: true });
  } catch {
    // long tasks are not reported by every engine
  }
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    const s = w.__startup;
    if (s.firstGuidePaint === null) {
      if (s.firstFrame === null) s.firstFrame = now;
      else {
        if (now - last > 50) s.gaps.push([Math.round(last), Math.round(now - last)]);
        if (now - last > s.maxGap) {
          s.maxGap = now - last;
          s.maxGapAt = last;
        }
      }
      s.frames++;
      if (document.querySelector('.splash-screen')) s.splashSeen = true;
      if (document.querySelector('.epg-grid-row')) s.firstGuidePaint = now;
    }
    last = now;
    if (s.firstGuidePaint === null) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
})();
`;

/** Page script after a restart: waits for the first guide paint and reports the figures. */
export const measureScript = String.raw`
if (!window.__startup) { ${frameMonitor} }
for (let i = 0; i < 6000 && window.__startup.firstGuidePaint === null; i++) await new Promise((r) => setTimeout(r, 50));
const s = window.__startup;
const marks = performance.getEntriesByType('mark').filter((m) => m.name.startsWith('velmora-')).map((m) => [m.name.slice(8), Math.round(m.startTime)]);
return { ...s, marks, channels: document.querySelector('.epg-channel-count')?.textContent ?? null, blocks: document.querySelectorAll('.epg-program-block').length };
`;

export interface StartupFigures {
  /** The page's first animation frame: what the platform takes before any of our work shows. */
  firstFrame: number | null;
  firstGuidePaint: number | null;
  maxGap: number;
  /** Where the largest gap began (ms from navigation start). */
  maxGapAt?: number;
  /** Gaps over 50 ms between frames: [start, length] in ms from navigation start. */
  gaps?: Array<[number, number]>;
  /** The connect road's marks on the page's timeline, in order. */
  marks?: Array<[string, number]>;
  frames: number;
  channels: string | null;
  longTasks?: Array<[number, number]>;
}

export function printFigures(where: string, f: StartupFigures, setupMs: number): void {
  const line = (name: string, value: string, target: string) =>
    console.log(`${name.padEnd(52)} ${value.padStart(12)}   ${target}`);
  console.log(
    `\nStart-up to the first guide paint (${where}): ${CHANNELS.toLocaleString('en-US')} ${PLAIN ? 'plain ' : ''}channels, ${PROGRAMMES.toLocaleString('en-US')} cached programmes`,
  );
  line('first run: wizard load (channels + guide download)', `${(setupMs / 1000).toFixed(1)} s`, 'report only');
  line(
    'restart: navigation start to first guide paint',
    f.firstGuidePaint === null ? 'never' : `${Math.round(f.firstGuidePaint)} ms`,
    'report',
  );
  line(
    'restart: navigation start to the page\'s first frame (bare)',
    f.firstFrame === null ? 'never' : `${Math.round(f.firstFrame)} ms`,
    'platform',
  );
  const mark = (name: string) => f.marks?.find(([n]) => n === name)?.[1];
  const connectAt = mark('connect');
  if (f.firstGuidePaint !== null && connectAt !== undefined)
    line('restart: connect start to first guide paint (ours)', `${Math.round(f.firstGuidePaint - connectAt)} ms`, 'target <= 2000 ms');
  const parsedAt = mark('playlist-parsed');
  if (parsedAt !== undefined && f.gaps) {
    // A gap that spans the parse's end began with it: the parse is no part of the frame target.
    const after = f.gaps.filter(([at]) => at >= parsedAt).reduce((m, [, ms]) => Math.max(m, ms), 0);
    line('restart: largest frame gap after the parse', `${after} ms`, `target <= ${FRAME_GAP_TARGET_MS} ms`);
  }
  line(
    'restart: largest gap between frames before it',
    `${Math.round(f.maxGap)} ms`,
    `target <= ${FRAME_GAP_TARGET_MS} ms` + (f.maxGapAt ? ` (from ${Math.round(f.maxGapAt)} ms)` : ''),
  );
  if (f.marks?.length) {
    let previous = f.marks[0][1];
    const phases = f.marks.map(([name, at]) => {
      const piece = `${name} ${at} (+${at - previous})`;
      previous = at;
      return piece;
    });
    if (f.firstGuidePaint !== null) phases.push(`guide painted ${Math.round(f.firstGuidePaint)} (+${Math.round(f.firstGuidePaint) - previous})`);
    line('restart: phases (ms from navigation start)', '', phases.join(', '));
  }
  if (f.gaps?.length) line('restart: frame gaps over 50 ms (start: length)', '', f.gaps.map(([at, ms]) => `${at}: ${ms}`).join(', '));
  line('restart: frames drawn before it', String(f.frames), 'report only');
  line('channel count shown', f.channels ?? '-', `${CHANNELS.toLocaleString('en-US')} channels`);
  const longest = [...(f.longTasks ?? [])].sort((a, b) => b[1] - a[1]).slice(0, 5);
  if (longest.length)
    line('longest tasks before it (start ms: length ms)', '', longest.map(([at, ms]) => `${at}: ${ms}`).join(', '));
}
