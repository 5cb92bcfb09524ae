// The player overlay in the real shell: a channel's HLS stream from the fixture server plays
// through the shell's HTTP service, and channel up switches to the channel before it.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { runInShell, scriptError } from './harness';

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
