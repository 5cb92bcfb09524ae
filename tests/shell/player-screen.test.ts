// The player overlay in the real shell: a channel's HLS stream from the fixture server plays
// through the shell's HTTP service, and channel up switches to the channel before it.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { runInShell, scriptError, startShell } from './harness';

const SHOTS = process.env.VELMORA_SCREENSHOTS ?? path.join(tmpdir(), 'velmora-player-shots');

let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startIptvServer();
});

afterAll(async () => {
  await iptv?.close();
});

const SCENE = (base: string) => String.raw`
const m = window.__velmoraTest.modules;
const { createElement: h, createRoot } = window.__velmoraTest.react;
const { PlayerOverlay } = m['ui/player-screen/PlayerOverlay.tsx'];
const { useGuideStore } = m['ui/guide-state/store.ts'];
localStorage.clear();
const channels = [0, 1, 2].map((i) => ({ id: 'm3u-' + i, name: 'UK: Chan ' + i + ' HD', number: i + 1, streamUrl: '${base}/hls/live/index.m3u8?ch=' + i }));
useGuideStore.getState().setEPGData({ channels, programs: new Map() });
document.body.innerHTML = '<div id="root"></div>';
const root = createRoot(document.getElementById('root'));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const switches = [];
let current = channels[0];
const render = () => root.render(h(PlayerOverlay, {
  url: current.streamUrl, channelName: current.name, channelId: current.id, isFavorite: false,
  onClose: () => {}, onSwitchChannel: (c) => { switches.push(c.id); current = c; render(); },
}));
render();
const video = () => document.querySelector('video.player-video-full');
const playedFor = async (seconds) => {
  for (let i = 0; i < 300; i++) {
    const v = video();
    if (v && v.currentTime > seconds && !document.querySelector('.player-loading-card')) return true;
    await wait(100);
  }
  return false;
};
const firstPlayed = await playedFor(0.5);
const firstName = document.querySelector('.player-channel-name').textContent;
const before = video().currentTime;
document.querySelector('.player-overlay').dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true, cancelable: true }));
await wait(200);
const secondName = document.querySelector('.player-channel-name').textContent;
const secondPlayed = await playedFor(0.5);
const status = document.querySelector('.player-error-card')?.textContent ?? null;
root.unmount();
return { firstPlayed, firstName, before, switches, secondName, secondPlayed, status };
`;

test('a channel plays in the overlay and channel up switches it', async () => {
  const r = await runInShell(SCENE(iptv.url), { timeoutMs: 90_000 });
  expect(scriptError(r), r.stdout + r.stderr).toBeUndefined();
  expect(r.result).toMatchObject({
    firstPlayed: true,
    firstName: 'Chan 0',
    switches: ['m3u-2'], // up from the first wraps to the last
    secondName: 'Chan 2',
    secondPlayed: true,
    status: null,
  });
  // the segments came through the shell's HTTP service from the fixture server
  expect(iptv.requests.filter((q) => q.pathname.startsWith('/hls/live/seg')).length).toBeGreaterThan(1);
  expect(iptv.requests.some((q) => q.query.ch === '2')).toBe(true);
});

// The mini guide opened with g over a playing channel whose programmes cover the present.
// Every state the page shows from the key press on is recorded, not only the last one.
const MINI_GUIDE_SCENE = (base: string) => String.raw`
const m = window.__velmoraTest.modules;
const { createElement: h, createRoot } = window.__velmoraTest.react;
const { PlayerOverlay } = m['ui/player-screen/PlayerOverlay.tsx'];
const { useGuideStore } = m['ui/guide-state/store.ts'];
localStorage.clear();
const HOUR = 3600000;
const start = Math.floor(Date.now() / HOUR) * HOUR - 2 * HOUR;
const channels = [0, 1, 2].map((i) => ({ id: 'm3u-' + i, epgId: 'ch' + i + '.uk', name: 'UK: Chan ' + i + ' HD', number: i + 1, streamUrl: '${base}/hls/live/index.m3u8?ch=' + i }));
const programs = new Map(channels.map((c, i) => [c.epgId, Array.from({ length: 8 }, (_, k) => ({
  id: c.id + '-' + k, channelId: c.epgId, title: 'Show ' + i + '.' + k, startTime: start + k * HOUR, endTime: start + (k + 1) * HOUR, category: 'News',
}))]));
useGuideStore.getState().setEPGData({ channels, programs });
document.body.innerHTML = '<div id="root"></div>';
const root = createRoot(document.getElementById('root'));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
root.render(h(PlayerOverlay, { url: channels[1].streamUrl, channelName: channels[1].name, channelId: channels[1].id, isFavorite: false, onClose: () => {}, onSwitchChannel: () => {} }));
await wait(1500);
const seen = [];
const record = () => {
  const el = document.querySelector('.mini-guide-visible');
  if (!el) return;
  const marks = [...el.querySelectorAll('.mini-guide-time-mark')].map((e) => e.textContent).join(',');
  const state = { marks, noData: el.querySelectorAll('.mini-guide-no-data').length, label: el.querySelector('.mini-guide-detail-label')?.textContent ?? null };
  const last = seen[seen.length - 1];
  if (!last || JSON.stringify(last) !== JSON.stringify(state)) seen.push(state);
};
const observer = new MutationObserver(record);
observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
let framing = true;
const onFrame = () => { record(); if (framing) requestAnimationFrame(onFrame); };
requestAnimationFrame(onFrame);
// the first half-hour mark of a window opened now
const expectedFirst = (() => {
  const t = Math.ceil((Date.now() - 1800000) / 1800000) * 1800000;
  const d = new Date(t); const hr = d.getHours() % 12 || 12;
  return d.getMinutes() === 0 ? hr + ' ' + (d.getHours() < 12 ? 'AM' : 'PM') : hr + ':' + String(d.getMinutes()).padStart(2, '0');
})();
document.querySelector('.player-overlay').dispatchEvent(new KeyboardEvent('keydown', { key: 'g', bubbles: true, cancelable: true }));
await wait(600);
framing = false;
observer.disconnect();
await fetch('${base}/echo?shot=player-mini-guide');
// hold still (the idle close is ten seconds away) while the screenshot is taken
await wait(7000);
root.unmount();
return { seen, expectedFirst };
`;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The window's picture reaches Xvfb's frame buffer late; pointer moves over it make it draw first. */
async function screenshot(display: string, name: string, running: () => boolean): Promise<void> {
  mkdirSync(SHOTS, { recursive: true });
  const env = { ...process.env, DISPLAY: display };
  for (const y of [300, 310, 320]) {
    spawnSync('xdotool', ['mousemove', '600', String(y)], { env, timeout: 5_000 });
    await sleep(300);
  }
  const win = spawnSync('xdotool', ['search', '--onlyvisible', '--name', 'Velmora'], { env, timeout: 5_000 })
    .stdout?.toString()
    .trim()
    .split('\n')[0];
  const file = path.join(SHOTS, name);
  // A busy machine paints late: shoot until the bottom right (the mini guide's detail pane, clear of
  // the channel banner) shows more than black.
  let r = spawnSync('true');
  for (let i = 0; i < 40 && running(); i++) {
    r = spawnSync('import', ['-display', display, '-window', win || 'root', file], { timeout: 5_000 });
    const spread = spawnSync(
      'convert',
      [file, '-gravity', 'southeast', '-crop', '50%x25%+0+0', '-format', '%[fx:standard_deviation]', 'info:'],
      { timeout: 10_000 },
    ).stdout?.toString();
    if (Number(spread) > 0.01) break;
    spawnSync('xdotool', ['mousemove', '600', String(330 + i)], { env, timeout: 5_000 });
    await sleep(300);
  }
  if (r.status !== 0) console.warn(`screenshot ${name} failed: ${r.stderr?.toString() ?? r.error}`);
}

test('the mini guide shows the present and the programmes from the first frame it is open', async () => {
  const shell = await startShell(MINI_GUIDE_SCENE(iptv.url), { windowManager: true, timeoutMs: 90_000 });
  let shot: Promise<void> | undefined;
  let running = true;
  const poll = setInterval(() => {
    if (!shot && iptv.requests.some((q) => q.pathname === '/echo' && q.query.shot)) {
      shot = screenshot(shell.display, 'player-mini-guide.png', () => running);
    }
  }, 100);
  const r = await shell.done;
  running = false;
  clearInterval(poll);
  await shot;
  expect(scriptError(r), r.stdout + r.stderr).toBeUndefined();
  const { seen, expectedFirst } = r.result as {
    seen: { marks: string; noData: number; label: string }[];
    expectedFirst: string;
  };
  expect(seen.length).toBeGreaterThan(0);
  for (const state of seen)
    expect(state).toEqual({ marks: expect.stringMatching(new RegExp(`^${expectedFirst},`)), noData: 0, label: 'NOW' });
});
