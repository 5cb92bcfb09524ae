// Guide grid figures inside the real shell (velmora-test-shell under Xvfb, window 1280×800): the
// guide screen over a synthetic guide of 10,000 channels × 7 days (1.4 million programmes), then
// 10 s of scripted vertical and 10 s of horizontal scrolling; the same for 1,000 channels.
// WebKit has no long-task entries, so the frame gaps over 50 ms stand for the long tasks.
//
// Beside each grid run, a bare page in a fresh shell of the same build: a scroll container of the
// same size and content box, a sticky header and channel column, and as many rows and blocks as
// the grid kept in the document, recycled by a few plain DOM writes as they leave the view (no
// React, no store, no application stylesheet). It is what the web view costs for this much
// scrolling content; the grid's own cost is what it adds on top.
//
// GRID_SHELL_VARIANTS runs the pair once per variant of the shell's environment, for probes:
//   GRID_SHELL_VARIANTS='shipped;composited:VELMORA_TEST_ACCELERATION=always'
// (a variant is `label` or `label:NAME=value,NAME=value`; VELMORA_TEST_ACCELERATION replaces
// the web view's hardware-acceleration policy in the test executable, see tests/shell/README.md).
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { it } from 'vitest';
import { startShell } from '../tests/shell/harness';

// Frame gaps over `ms` of scrolling by `px` a frame along `axis`, bouncing at either end; `count`
// reads the rows and blocks in the document once a frame.
const RUN = String.raw`
async function run(el, axis, ms, px, count) {
  // The bench samples the processes' CPU time at these marks (page console lines reach its output).
  console.log('__GRID_BENCH__ begin ' + axis);
  await new Promise((r) => setTimeout(r, 300));
  const gaps = [];
  let maxRows = 0, maxBlocks = 0, sumRows = 0, sumBlocks = 0, dir = 1;
  await new Promise((resolve) => {
    let begin = 0, last = 0;
    const step = (ts) => {
      if (!begin) { begin = last = ts; requestAnimationFrame(step); return; }
      gaps.push(ts - last); last = ts;
      const [rows, blocks] = count();
      maxRows = Math.max(maxRows, rows); maxBlocks = Math.max(maxBlocks, blocks);
      sumRows += rows; sumBlocks += blocks;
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
  console.log('__GRID_BENCH__ end ' + axis);
  await new Promise((r) => setTimeout(r, 300));
  const s = gaps.slice().sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p / 100 * s.length))];
  return { frames: gaps.length, p50: q(50), p95: q(95), p99: q(99), max: s[s.length - 1], over50: gaps.filter((g) => g > 50).length,
    maxRows, maxBlocks, meanRows: sumRows / gaps.length, meanBlocks: sumBlocks / gaps.length };
}
`;

const GRID = (channels: number) => String.raw`
${RUN}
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
const container = [el.getBoundingClientRect().top, el.clientWidth, el.clientHeight];
const count = () => [document.querySelectorAll('.epg-grid-row').length, document.querySelectorAll('.epg-program-block').length];
const vertical = await run(el, 'y', 10000, 40, count);
const horizontal = await run(el, 'x', 10000, 24, count);
root.unmount();
return { storeMs, mountMs, size: [innerWidth, innerHeight], container, vertical, horizontal };
`;

// The bare page: the grid's geometry (4 px a minute, 60 px rows, 200 px column, 40 px header, a
// programme every 72 minutes shifted by 7 minutes a channel) with `rows` rows of `perRow` blocks.
const BARE = (channels: number, top: number, rows: number, perRow: number) => String.raw`
${RUN}
const TITLES = ['Morning News', 'World Cup Live', 'Classic Film', 'Cartoon Time', 'Nature Hour', 'Quiz Night', 'Evening Drama', 'Cooking Today'];
const COLOURS = ['#3b82f6', '#22c55e', '#a855f7', '#f97316', '#14b8a6', '#eab308', '#ef4444', '#06b6d4'];
const n = ${channels}, R = ${rows}, B = ${perRow}, ROW = 60, SLOT = 288, WIDTH = 7200;
document.head.innerHTML = '<style>' +
  'body{margin:0;background:#0f172a;color:#e2e8f0;font:14px system-ui,sans-serif;overflow:hidden}' +
  '#bar{height:${top}px}' +
  '#scroll{position:absolute;top:${top}px;left:0;right:0;bottom:0;overflow:auto}' +
  '#box{position:relative}' +
  '#scroll::-webkit-scrollbar{width:8px;height:8px}#scroll::-webkit-scrollbar-track{background:#0f172a}#scroll::-webkit-scrollbar-thumb{background:#334155;border-radius:4px}' +
  '.hd{position:sticky;top:0;z-index:20;display:flex;height:40px;background:#1e293b;border-bottom:1px solid #334155;white-space:nowrap}' +
  '.cn{position:sticky;left:0;z-index:30;flex:none;width:200px;height:40px;background:#1e293b;border-right:1px solid #334155}' +
  '.ts{position:absolute;top:0;height:40px;display:flex;align-items:center;padding-left:8px;border-left:1px solid #334155;font-size:12px;color:#94a3b8}' +
  '.col{position:sticky;left:0;z-index:10;width:200px;height:0;overflow:visible}' +
  '.it{position:absolute;left:0;width:200px;height:60px;display:flex;align-items:center;gap:8px;padding:0 8px;box-sizing:border-box;background:#111827;border-bottom:1px solid #334155;border-right:1px solid #334155;overflow:hidden}' +
  '.it b{font-size:13px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}' +
  '.it i{font-size:11px;font-style:normal;color:#94a3b8}' +
  '.row{position:absolute;left:200px;width:' + WIDTH + 'px;height:60px;box-sizing:border-box;border-bottom:1px solid #334155}' +
  '.bl{position:absolute;top:2px;height:calc(100% - 4px);display:flex;align-items:center;padding:0 8px;box-sizing:border-box;overflow:hidden;background:#1e293b;border-left:3px solid;border-radius:3px}' +
  '.bl span{font-size:12px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}' +
  '</style>';
document.body.innerHTML = '<div id="bar"></div><div id="scroll"><div id="box"></div></div>';
const el = document.getElementById('scroll'), box = document.getElementById('box');
box.style.width = (WIDTH + 200) + 'px';
box.style.height = (40 + n * ROW) + 'px';
const header = document.createElement('div');
header.className = 'hd';
header.innerHTML = '<div class="cn"></div><div style="position:relative;flex:none;height:40px;width:' + WIDTH + 'px">' +
  Array.from({ length: WIDTH / 120 }, (_, i) => '<div class="ts" style="left:' + i * 120 + 'px">' + String(i >> 1).padStart(2, '0') + (i & 1 ? ':30' : ':00') + '</div>').join('') + '</div>';
const column = document.createElement('div');
column.className = 'col';
box.append(header, column);

// Pool slot k shows channel i with i mod R = k; block slot j of a row shows programme p with p mod B = j.
const pool = [];
for (let k = 0; k < R; k++) {
  const item = document.createElement('div');
  item.className = 'it';
  item.innerHTML = '<span>☆</span><div><b></b><br><i></i></div>';
  const row = document.createElement('div');
  row.className = 'row';
  const blocks = [];
  for (let j = 0; j < B; j++) {
    const b = document.createElement('div');
    b.className = 'bl';
    b.append(document.createElement('span'));
    row.append(b);
    blocks.push({ el: b, p: -1 });
  }
  column.append(item);
  box.append(row);
  pool.push({ item, row, blocks, channel: -1 });
}
function place(slot, c, firstProg) {
  const offset = (c * 28) % SLOT;
  if (slot.channel !== c) {
    slot.channel = c;
    slot.item.style.top = (c * ROW) + 'px';
    slot.row.style.top = (40 + c * ROW) + 'px';
    slot.item.querySelector('b').textContent = 'Channel ' + c + ' HD';
    slot.item.querySelector('i').textContent = 'Group ' + (c % 40);
    for (const b of slot.blocks) b.p = -1;
  }
  for (let p = firstProg; p < firstProg + B; p++) {
    const b = slot.blocks[((p % B) + B) % B];
    if (b.p === p) continue;
    b.p = p;
    const k = ((c + p) % 8 + 8) % 8;
    b.el.style.left = (offset + p * SLOT) + 'px';
    b.el.style.width = SLOT + 'px';
    b.el.style.borderLeftColor = COLOURS[k];
    b.el.firstChild.textContent = TITLES[k];
    b.el.title = TITLES[k];
  }
}
function update() {
  const first = Math.max(0, Math.min(n - R, Math.floor(el.scrollTop / ROW) - 5));
  const firstProg = Math.max(0, Math.floor(el.scrollLeft / SLOT) - 1);
  for (let c = first; c < first + R; c++) place(pool[c % R], c, firstProg);
}
update();
el.addEventListener('scroll', update, { passive: true });
await new Promise((r) => setTimeout(r, 500));
const count = () => [R, R * B];
const vertical = await run(el, 'y', 10000, 40, count);
const horizontal = await run(el, 'x', 10000, 24, count);
return { vertical, horizontal };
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
  meanRows: number;
  meanBlocks: number;
}

interface Variant {
  label: string;
  env: Record<string, string>;
}

function variants(): Variant[] {
  const text = process.env.GRID_SHELL_VARIANTS?.trim();
  if (!text) return [{ label: 'shipped', env: {} }];
  return text.split(';').map((part) => {
    const [label, pairs = ''] = part.split(/:(.*)/s);
    const env: Record<string, string> = {};
    for (const pair of pairs.split(',').filter(Boolean)) {
      const at = pair.indexOf('=');
      if (at <= 0) throw new Error(`GRID_SHELL_VARIANTS: "${pair}" is not NAME=value`);
      env[pair.slice(0, at)] = pair.slice(at + 1);
    }
    return { label: label.trim(), env };
  });
}

const load = () => `load ${loadavg()[0].toFixed(1)}`;

// CPU time a frame costs in the web process, the UI process and the X server: unlike the frame
// gaps it hardly depends on how busy the rest of the machine is.
function perFrame(f: Measured): string {
  if (!f.cpu) return '';
  const ms = (v: number) => (v / f.frames).toFixed(1);
  return `  cpu/frame web ${ms(f.cpu.web)} ui ${ms(f.cpu.ui)} X ${ms(f.cpu.x)} ms`;
}

function line(label: string, f: Measured): string {
  return (
    `${label.padEnd(40)} frames ${String(f.frames).padStart(4)}  p50 ${f.p50.toFixed(1)}  p95 ${f.p95.toFixed(1)}` +
    `  p99 ${f.p99.toFixed(1)}  max ${f.max.toFixed(1)}  gaps > 50 ms: ${String(f.over50).padStart(3)}` +
    `  rows ${f.meanRows.toFixed(0)} (<= ${f.maxRows})  blocks ${f.meanBlocks.toFixed(0)} (<= ${f.maxBlocks})` +
    perFrame(f)
  );
}

function compare(label: string, grid: Measured, bare: Measured): void {
  console.log(line(`${label}, grid`, grid) + '   (targets: p95 <= 33, max <= 100)');
  console.log(line(`${label}, bare page`, bare));
  const cpu = (f: Measured) => (f.cpu ? (f.cpu.web + f.cpu.ui + f.cpu.x) / f.frames : NaN);
  console.log(
    `${''.padEnd(40)} grid / bare: p50 ${(grid.p50 / bare.p50).toFixed(2)}×  p95 ${(grid.p95 / bare.p95).toFixed(2)}×` +
      ` (target <= 1.3×)  cpu/frame ${(cpu(grid) / cpu(bare)).toFixed(2)}×`,
  );
}

// CPU time (ms) of one process from /proc (user + system, in clock ticks of 10 ms).
function cpuMs(pid: number): number {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) * 10;
  } catch {
    return 0;
  }
}

interface ProcessInfo {
  pid: number;
  ppid: number;
  comm: string;
}

function processes(): ProcessInfo[] {
  const list: ProcessInfo[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      list.push({ pid: Number(name), ppid, comm });
    } catch {
      // gone meanwhile
    }
  }
  return list;
}

// The shell (UI process), its web process and the X server of this bench process's display.
function drawingProcesses(shellPid: number): { ui: number; web: number[]; x: number[] } {
  const all = processes();
  const children = (pid: number) => all.filter((p) => p.ppid === pid);
  const web = children(shellPid)
    .filter((p) => p.comm.startsWith('WebKitWebProces'))
    .map((p) => p.pid);
  const x = children(process.pid)
    .flatMap((p) => children(p.pid))
    .filter((p) => p.comm === 'Xvfb')
    .map((p) => p.pid);
  return { ui: shellPid, web, x };
}

interface Cpu {
  ui: number;
  web: number;
  x: number;
}

type Measured = Run & { cpu?: Cpu };

async function inShell<T>(
  script: string,
  env: Record<string, string>,
): Promise<{ result: T; cpu: Record<string, Cpu> }> {
  const shell = await startShell(script, { timeoutMs: 300_000, env });
  const cpu: Record<string, Cpu> = {};
  const begun: Record<string, Cpu> = {};
  const sample = (): Cpu => {
    const p = drawingProcesses(shell.child.pid!);
    const sum = (pids: number[]) => pids.reduce((a, pid) => a + cpuMs(pid), 0);
    return { ui: cpuMs(p.ui), web: sum(p.web), x: sum(p.x) };
  };
  // (The web view writes page console lines to either stream.)
  const watch = (stream: NodeJS.ReadableStream) => {
    let text = '';
    stream.on('data', (d: Buffer) => {
      text += d.toString();
      let at;
      while ((at = text.indexOf('\n')) >= 0) {
        const m = /__GRID_BENCH__ (begin|end) (\w+)/.exec(text.slice(0, at));
        text = text.slice(at + 1);
        if (!m) continue;
        if (m[1] === 'begin') begun[m[2]] = sample();
        else {
          const now = sample();
          const b = begun[m[2]];
          if (b) cpu[m[2]] = { ui: now.ui - b.ui, web: now.web - b.web, x: now.x - b.x };
        }
      }
    });
  };
  watch(shell.child.stdout!);
  watch(shell.child.stderr!);
  const r = await shell.done;
  if (!r.result) throw new Error(r.stdout.slice(-2000) + r.stderr.slice(-2000));
  return { result: r.result as T, cpu };
}

async function bench(channels: number): Promise<void> {
  for (const variant of variants()) {
    console.log(`-- ${channels} channels, ${variant.label} (${load()})`);
    const grid = await inShell<{
      storeMs: number;
      mountMs: number;
      size: number[];
      container: number[];
      vertical: Measured;
      horizontal: Measured;
    }>(GRID(channels), variant.env);
    const g = grid.result;
    g.vertical.cpu = grid.cpu.y;
    g.horizontal.cpu = grid.cpu.x;
    console.log(
      `shell ${g.size.join('×')}, scroll view ${g.container[1]}×${g.container[2]}: store ${g.storeMs.toFixed(0)} ms,` +
        ` first render ${g.mountMs.toFixed(0)} ms (${load()})`,
    );
    // As many rows and blocks as the grid held on average while scrolling vertically.
    const rows = Math.round(g.vertical.meanRows);
    const perRow = Math.max(1, Math.round(g.vertical.meanBlocks / g.vertical.meanRows));
    const bare = await inShell<{ vertical: Measured; horizontal: Measured }>(
      BARE(channels, g.container[0], rows, perRow),
      variant.env,
    );
    const b = bare.result;
    b.vertical.cpu = bare.cpu.y;
    b.horizontal.cpu = bare.cpu.x;
    compare(`${channels} ch, vertical 40 px/frame`, g.vertical, b.vertical);
    compare(`${channels} ch, horizontal 24 px/frame`, g.horizontal, b.horizontal);
    console.log(`(${load()})`);
  }
}

it('shell: grid of 10,000 channels × 7 days beside the bare page', () => bench(10_000));
it('shell: grid of 1,000 channels × 7 days beside the bare page', () => bench(1_000));
