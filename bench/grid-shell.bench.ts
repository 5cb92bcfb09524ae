// Guide grid figures inside the real shell (velmora-test-shell under Xvfb, window 1280×800): the
// guide screen over a synthetic guide of 10,000 channels × 7 days (1.4 million programmes), then
// 10 s of scripted vertical and 10 s of horizontal scrolling; the same for 1,000 channels.
// WebKit has no long-task entries, so the frame gaps over 50 ms stand for the long tasks.
import { it } from 'vitest';
import { startShell } from '../tests/shell/harness';

const SCRIPT = (channels: number) => String.raw`
const m = window.__velmoraTest.modules;
const { createElement: h, createRoot } = window.__velmoraTest.react;
const { GuideScreen } = m['ui/guide/GuideScreen.tsx'];
const { useGuideStore } = m['ui/guide-state/store.ts'];
const t = m['ui/components/timeline.ts'];
localStorage.clear();
const TITLES = ['Morning News', 'World Cup Live', 'Classic Film', 'Cartoon Time', 'Nature Hour', 'Quiz Night', 'Evening Drama', 'Cooking Today'];
const CATS = ['News', 'Sports', 'Movie', 'Kids', 'Documentary', 'Entertainment', 'Drama', 'Food'];
const n = ${channels}, days = 7, perDay = 20;
const start = t.guideWindowStart(Date.now()) - 2 * 86400000;
const slot = Math.floor(86400000 / perDay);
let t0 = performance.now();
const list = [], programs = new Map();
for (let c = 0; c < n; c++) {
  const epgId = 'ch' + c + '.synthetic';
  list.push({ id: 'm3u-' + (c + 1), epgId, name: 'Channel ' + c + ' HD', group: 'UK| Group ' + (c % 40), streamUrl: 'http://127.0.0.1/' + c + '.m3u8', number: c + 1 });
  const offset = (c * 7 * 60000) % slot;
  const progs = new Array(days * perDay);
  for (let i = 0; i < progs.length; i++) {
    const s = start + offset + i * slot, k = (c + i) % TITLES.length;
    progs[i] = { id: epgId + '-' + s, channelId: epgId, title: TITLES[k], startTime: s, endTime: s + slot, category: CATS[k] };
  }
  programs.set(epgId, progs);
}
useGuideStore.getState().setEPGData({ channels: list, programs });
const storeMs = performance.now() - t0;
document.body.innerHTML = '<div id="root" style="width:100vw;height:100vh"></div>';
const root = createRoot(document.getElementById('root'));
t0 = performance.now();
root.render(h(GuideScreen, { onSwitchAccount() {}, onAddConnection() {}, onRemoveConnection() {}, epgStatus: null }));
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const mountMs = performance.now() - t0;
await new Promise((r) => setTimeout(r, 500));

const el = document.querySelector('.epg-scroll-container');
async function run(axis, ms, px) {
  const gaps = [];
  let maxRows = 0, maxBlocks = 0, dir = 1;
  await new Promise((resolve) => {
    let begin = 0, last = 0;
    const step = (ts) => {
      if (!begin) { begin = last = ts; requestAnimationFrame(step); return; }
      gaps.push(ts - last); last = ts;
      maxRows = Math.max(maxRows, document.querySelectorAll('.epg-grid-row').length);
      maxBlocks = Math.max(maxBlocks, document.querySelectorAll('.epg-program-block').length);
      if (axis === 'y') {
        const lim = el.scrollHeight - el.clientHeight;
        if ((dir > 0 && el.scrollTop >= lim) || (dir < 0 && el.scrollTop <= 0)) dir = -dir;
        el.scrollTop += dir * px;
      } else {
        const lim = el.scrollWidth - el.clientWidth;
        if ((dir > 0 && el.scrollLeft >= lim) || (dir < 0 && el.scrollLeft <= 0)) dir = -dir;
        el.scrollLeft += dir * px;
      }
      if (ts - begin < ms) requestAnimationFrame(step); else resolve();
    };
    requestAnimationFrame(step);
  });
  const s = gaps.slice().sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p / 100 * s.length))];
  return { frames: gaps.length, p50: q(50), p95: q(95), p99: q(99), max: s[s.length - 1], over50: gaps.filter((g) => g > 50).length, maxRows, maxBlocks };
}
const vertical = await run('y', 10000, 40);
const horizontal = await run('x', 10000, 24);
root.unmount();
return { storeMs, mountMs, size: [innerWidth, innerHeight], vertical, horizontal };
`;

interface Run {
  frames: number;
  p50: number;
  p95: number;
  p99: number;
  max: number;
  over50: number;
  maxRows: number;
  maxBlocks: number;
}

function print(label: string, f: Run): void {
  console.log(
    `${label.padEnd(34)} frames ${String(f.frames).padStart(4)}  p50 ${f.p50.toFixed(1)}  p95 ${f.p95.toFixed(1)} ms (target <= 33)` +
      `  p99 ${f.p99.toFixed(1)}  max ${f.max.toFixed(1)}  gaps > 50 ms: ${f.over50}  rows <= ${f.maxRows} (~30)  blocks <= ${f.maxBlocks} (~400)`,
  );
}

async function bench(channels: number): Promise<void> {
  const shell = await startShell(SCRIPT(channels), { timeoutMs: 300_000 });
  const r = await shell.done;
  if (!r.result) throw new Error(r.stdout.slice(-2000) + r.stderr.slice(-2000));
  const v = r.result as { storeMs: number; mountMs: number; size: number[]; vertical: Run; horizontal: Run };
  console.log(
    `shell ${v.size.join('×')}, ${channels} channels: store ${v.storeMs.toFixed(0)} ms, first render ${v.mountMs.toFixed(0)} ms`,
  );
  print(`${channels} ch, vertical 40 px/frame`, v.vertical);
  print(`${channels} ch, horizontal 24 px/frame`, v.horizontal);
}

it('shell: grid of 10,000 channels × 7 days', () => bench(10_000));
it('shell: grid of 1,000 channels × 7 days', () => bench(1_000));
