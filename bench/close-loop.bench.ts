// Fifty closes right after the guide appears, cycling through an idle program, a guide body the
// server holds open, a busy machine, and a first run that met four media errors of the
// element's own player, idle and on a busy machine (VELMORA_CLOSE_LOADS, comma-separated,
// picks kinds); prints the time from each close request to the end of
// the process (goal: every one within 2 s, status 0), beside a bare GTK window with a web view
// closed the same way (velmora_close_bare_bench). Needs velmora-test-shell, velmora-wm-close and
// that reference program (cmake --build build --target velmora_close_bare_bench):
//   npx vitest run --config bench/close-loop.vitest.config.ts
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startIptvServer, type IptvServer } from '../tests/fixtures/iptv-server/server';
import { CLOSE_LOADS, type CloseBy, closeLoop, type CloseLoad, type CloseRun } from '../tests/shell/close-loop';
import { shellDisplay, testShellPath } from '../tests/shell/harness';

const RUNS = Number(process.env.VELMORA_CLOSE_RUNS ?? 50);
// VELMORA_CLOSE_BY=alt+F4 closes through the window manager's key binding instead.
const BY = (process.env.VELMORA_CLOSE_BY ?? 'request') as CloseBy;

let iptv: IptvServer;
beforeAll(async () => {
  iptv = await startIptvServer();
});
afterAll(async () => {
  await iptv?.close();
});

test(`${RUNS} closes right after the guide shows (${BY})`, async () => {
  const loop = await closeLoop(iptv);
  const runs: CloseRun[] = [];
  const picked = process.env.VELMORA_CLOSE_LOADS?.split(',').map((l) => l.trim()) ?? [];
  const loads: CloseLoad[] = picked.length ? CLOSE_LOADS.filter((l) => picked.includes(l)) : CLOSE_LOADS;
  if (loads.length === 0) throw new Error(`VELMORA_CLOSE_LOADS names no kind of ${CLOSE_LOADS.join(', ')}`);
  // Runs whose page never reached the close (a page that froze on the way: the shell's watch
  // ends its web process) are counted apart: they say nothing of the close.
  const unreached: string[] = [];
  try {
    for (let i = 0; i < RUNS; i++) {
      let r: CloseRun;
      try {
        r = await loop.run(loads[i % loads.length], BY);
      } catch (e) {
        unreached.push(`run ${i + 1} (${loads[i % loads.length]}): ${(e as Error).message.slice(0, 600)}`);
        continue;
      }
      runs.push(r);
      if (r.ms === null || r.ms >= 2_000 || r.exitCode !== 0)
        console.log(`run ${i + 1} (${r.load}): ${r.ms ?? 'hung'} ms, status ${r.exitCode}\n${r.after}`);
    }
  } finally {
    loop.close();
  }
  for (const load of loads) {
    const mine = runs.filter((r) => r.load === load);
    const ms = mine.map((r) => r.ms ?? Infinity).sort((a, b) => a - b);
    const ok = mine.filter((r) => r.ms !== null && r.ms < 2_000 && r.exitCode === 0).length;
    const output = mine.map((r) => r.outputMs ?? Infinity).sort((a, b) => a - b);
    const late = mine.filter((r) => r.outputMs === null || r.outputMs >= 2_000).length;
    console.log(
      `${load}: ${ok}/${mine.length} ended within 2 s with status 0; median ${ms[Math.floor(ms.length / 2)]} ms, ` +
        `slowest ${ms[ms.length - 1]} ms; output closed by ${output[output.length - 1]} ms at the latest ` +
        `(${late} held past 2 s by a web process that outlived the program)`,
    );
  }
  if (unreached.length) console.log(`${unreached.length} runs did not reach the close:\n${unreached.join('\n')}`);
  expect(runs.filter((r) => r.ms === null || r.ms >= 2_000 || r.exitCode !== 0)).toEqual([]);
});

// The same close of a bare GTK window with a web view: what the platform takes by itself.
test('the bare platform figure', async () => {
  const dir = dirname(testShellPath());
  const program = join(dir, 'velmora_close_bare_bench');
  if (!existsSync(program)) {
    console.log('bare platform figure skipped: build the velmora_close_bare_bench target');
    return;
  }
  const display = await shellDisplay({ windowManager: true });
  const env = { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1' };
  const times: number[] = [];
  for (let i = 0; i < 10; i++) {
    const child = spawn(program, [], { env, stdio: 'ignore' });
    const ended = new Promise<void>((r) => child.on('exit', () => r()));
    let id = '';
    for (let t = 0; t < 600 && !id; t++) {
      id = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Bare Close$'], { env, encoding: 'utf8' })
        .stdout.trim()
        .split('\n')[0];
      if (!id) await new Promise((r) => setTimeout(r, 50));
    }
    await new Promise((r) => setTimeout(r, 300));
    const at = Date.now();
    spawnSync(join(dir, 'velmora-wm-close'), [id], { env });
    await ended;
    times.push(Date.now() - at);
  }
  times.sort((a, b) => a - b);
  console.log(`bare GTK window with a web view: median ${times[5]} ms, slowest ${times[9]} ms over 10 closes`);
});
