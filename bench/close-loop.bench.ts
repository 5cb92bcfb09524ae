// Fifty closes right after the guide appears, cycling through an idle program, a guide body the
// server holds open, and a busy machine; prints the time from each close request to the end of
// the process (goal: every one within 2 s, status 0). Needs velmora-test-shell and
// velmora-wm-close:
//   npx vitest run --config bench/close-loop.vitest.config.ts
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startIptvServer, type IptvServer } from '../tests/fixtures/iptv-server/server';
import { type CloseBy, closeLoop, type CloseLoad, type CloseRun } from '../tests/shell/close-loop';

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
  const loads: CloseLoad[] = ['idle', 'guide body held open', 'busy machine'];
  try {
    for (let i = 0; i < RUNS; i++) {
      const r = await loop.run(loads[i % loads.length], BY);
      runs.push(r);
      if (r.ms === null || r.ms >= 2_000 || r.exitCode !== 0) console.log(`run ${i + 1} (${r.load}): ${r.ms ?? 'hung'} ms, status ${r.exitCode}\n${r.after}`);
    }
  } finally {
    loop.close();
  }
  for (const load of loads) {
    const mine = runs.filter((r) => r.load === load);
    const ms = mine.map((r) => r.ms ?? Infinity).sort((a, b) => a - b);
    const ok = mine.filter((r) => r.ms !== null && r.ms < 2_000 && r.exitCode === 0).length;
    console.log(
      `${load}: ${ok}/${mine.length} ended within 2 s with status 0; median ${ms[Math.floor(ms.length / 2)]} ms, ` +
        `slowest ${ms[ms.length - 1]} ms`,
    );
  }
  expect(runs.filter((r) => r.ms === null || r.ms >= 2_000 || r.exitCode !== 0)).toEqual([]);
});
