// The guide grid in the real shell under Xvfb: the fixture server's playlist and guide come in
// through the shell's HTTP service, the guide screen draws them, and the grid's geometry, the
// channel column beside its rows, the no-data row and the detail panel's focus hold in WebKit.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { guideXml, playlist } from '../browser/grid-fixture';
import { scriptError, startShell } from './harness';

const SHOTS = process.env.VELMORA_SCREENSHOTS ?? path.join(tmpdir(), 'velmora-grid-shots');
let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startIptvServer();
  const today = new Date();
  iptv.setPlaylist('grid.m3u', playlist(iptv.url));
  iptv.setGuide('grid.xml', guideXml(Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate())));
});

afterAll(async () => {
  await iptv?.close();
});

const SCENE = (base: string) => String.raw`
const m = window.__velmoraTest.modules;
const { createElement: h, createRoot } = window.__velmoraTest.react;
const { GuideScreen } = m['ui/guide/GuideScreen.tsx'];
const { useGuideStore } = m['ui/guide-state/store.ts'];
const { fetchChannels } = m['ui/catalogue/loaders.ts'];
const { fetchUrl } = m['ui/platform/http.ts'];
const { parseXMLTVOnMainThread } = m['ui/guide-data/xmltv.ts'];
const t = m['ui/components/timeline.ts'];
localStorage.clear();
const frames = (n = 2) => new Promise((r) => { const f = () => (--n <= 0 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); });
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const conn = { id: 'grid', createdAt: 0, type: 'm3u', name: 'Grid', playlistUrl: '${base}/playlists/grid.m3u', epgUrl: '${base}/guides/grid.xml' };
const { data } = await fetchChannels(conn);
const programs = parseXMLTVOnMainThread(await (await fetchUrl(conn.epgUrl)).text());
useGuideStore.getState().setEPGData({ channels: data.channels, programs });
document.body.innerHTML = '<div id="root" style="width:100vw;height:100vh"></div>';
const root = createRoot(document.getElementById('root'));
root.render(h(GuideScreen, { onSwitchAccount() {}, onAddConnection() {}, onRemoveConnection() {}, epgStatus: null, onPlay() {} }));
await wait(300);
await frames(3);

const el = document.querySelector('.epg-scroll-container');
const box = () => el.firstElementChild.getBoundingClientRect();
const windowStart = t.guideWindowStart(Date.now());
const range = t.visibleRangeOf(el, windowStart);
const byTitle = new Map();
for (const list of programs.values()) for (const p of list) byTitle.set(p.id, p);
// every drawn block: where it is against where its programme says it should be
const blocks = [...document.querySelectorAll('.epg-program-block')].map((b) => {
  const r = b.getBoundingClientRect();
  const row = b.closest('.epg-grid-row');
  const ch = useGuideStore.getState().channels[Math.round((parseFloat(row.style.top) - 40) / 60)];
  const list = programs.get(ch.epgId) ?? [];
  const p = list.find((x) => x.title === b.title && Math.abs(t.programX(x, windowStart) + 200 - (r.left - box().left)) < 0.5);
  return { found: !!p, width: r.width, expected: p ? Math.max(40, t.programWidth(p)) : -1, inRange: p ? p.endTime > range.startTime && p.startTime < range.endTime : false };
});
const noData = [...document.querySelectorAll('.epg-no-data-text')].map((n) => n.textContent);
const noDataWidth = document.querySelector('.epg-no-data-block')?.getBoundingClientRect().width ?? -1;
const timeline = el.clientWidth - 200;

el.scrollTop = 700;
el.scrollLeft += 130;
await frames(3);
const items = [...document.querySelectorAll('.epg-channel-item')].map((i) => Math.round(i.getBoundingClientRect().top));
const rows = [...document.querySelectorAll('.epg-grid-row')].map((r) => Math.round(r.getBoundingClientRect().top));
const itemLeft = document.querySelector('.epg-channel-item').getBoundingClientRect().left - el.getBoundingClientRect().left;
el.scrollTop = 0;
await frames(3);
await fetchUrl('${base}/echo?shot=shell-grid');
await wait(1500);

// the detail panel keeps the focus when plain text in it is clicked
document.querySelector('.epg-program-block').click();
await frames(3);
const panel = !!document.querySelector('.epg-detail-panel');
const watchFocused = document.activeElement?.className;
document.querySelector('.epg-detail-title').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
document.querySelector('.epg-detail-title').click();
const { guideOwnsKeyboard } = m['ui/guide/guideKeyboard.ts'];
const ownsWhileOpen = guideOwnsKeyboard();
await fetchUrl('${base}/echo?shot=shell-grid-detail');
await wait(1500);
window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
await frames(3);
const closed = !document.querySelector('.epg-detail-panel');
root.unmount();
return { channels: data.channels.length, blocks, noData, noDataWidth, timeline, items, rows, itemLeft, panel, watchFocused, ownsWhileOpen, closed };
`;

function screenshot(display: string, name: string): void {
  mkdirSync(SHOTS, { recursive: true });
  const r = spawnSync('import', ['-display', display, '-window', 'root', path.join(SHOTS, name)], { timeout: 10_000 });
  if (r.status !== 0) console.warn(`screenshot ${name} failed: ${r.stderr?.toString() ?? r.error}`);
}

test('the guide grid draws the fixture guide in the shell', async () => {
  const shell = await startShell(SCENE(iptv.url), { timeoutMs: 120_000 });
  // The page asks for a screenshot by fetching /echo?shot=<name> (its console output reaches
  // stdout only at the end) and then holds still for a moment.
  const shots = new Set<string>();
  const poll = setInterval(() => {
    for (const req of iptv.requests) {
      const name = req.pathname === '/echo' ? req.query.shot : undefined;
      if (name && !shots.has(name)) {
        shots.add(name);
        screenshot(shell.display, `${name}.png`);
      }
    }
  }, 100);
  const r = await shell.done;
  clearInterval(poll);
  expect(scriptError(r), r.stdout + r.stderr).toBeUndefined();
  const v = r.result as any;
  expect(v.channels).toBe(35);
  expect(v.blocks.length).toBeGreaterThan(50);
  for (const b of v.blocks) {
    expect(b.found).toBe(true);
    expect(b.inRange).toBe(true);
    expect(b.width).toBeCloseTo(b.expected, 1);
  }
  expect(v.noData).toEqual(['No Guide Data — Watch Channel']);
  expect(v.noDataWidth).toBeCloseTo(v.timeline, 1);
  expect(v.items).toEqual(v.rows);
  expect(v.itemLeft).toBe(0);
  expect(v.panel).toBe(true);
  expect(v.watchFocused).toBe('epg-detail-watch');
  expect(v.ownsWhileOpen).toBe(false);
  expect(v.closed).toBe(true);
});
