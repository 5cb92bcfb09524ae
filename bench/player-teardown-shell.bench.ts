// Closing the player, 200 times over, in the real shell: the loop of
// tests/shell/player-teardown.test.ts with more rounds and every moment of tests/shell/close-cases.ts
// (right at the first frame, in an append, in a segment request, at a splice, in a stall and in
// the rebuild after it, with the element removed before or after the engine; zaps on the same
// element at a splice, in an append and in a request, and a held key), each case's page
// longest frame gap and longest close printed beside the target (no gap over 1 s, no
// web-process restart), with the rounds that left a request open at the fixture, and the bare
// figure of the same page with no player open.
//   TEARDOWN_ROUNDS  rounds per case (default 200)
//   TEARDOWN_CASE    runs the cases whose names start with one of these (separated by |)
//   TEARDOWN_TRACE=1 records each media call with its times: the last ones are printed when the
//                    page falls silent for 5 s, with the stacks of its web process (gdb)
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { it } from 'vitest';
import { scriptError, startShell } from '../tests/shell/harness';
import { startPlayerFixtures } from '../tests/shell/player-fixtures';
import { OPEN_REQUESTS_PATH } from '../tests/fixtures/iptv-server/server';
import { type CloseCase, closeCases, holdCloseCaseSegments } from '../tests/shell/close-cases';
import { HEARTBEAT_MARK, type OpenCloseResult, TRACE_MARK, openCloseLoop } from '../tests/shell/playback-probe';

const ROUNDS = Number(process.env.TEARDOWN_ROUNDS ?? 200);
const TRACE = process.env.TEARDOWN_TRACE === '1';
const SILENT_MS = 5000;

/** Stacks of every thread of the shell's web process (the page's thread among them). */
function webProcessStacks(shellPid: number): string {
  try {
    const pids = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(shellPid)], { encoding: 'utf8' })
      .split('\n')
      .filter((l) => /WebProces/.test(l))
      .map((l) => l.trim().split(/\s+/)[0]);
    return pids
      .map((pid) =>
        execFileSync('gdb', ['-p', pid, '-batch', '-ex', 'thread apply all bt'], {
          encoding: 'utf8',
          timeout: 60_000,
          stdio: ['ignore', 'pipe', 'ignore'],
        }),
      )
      .join('\n');
  } catch (failure) {
    return `no stacks: ${String(failure)}`;
  }
}

async function runCase(script: string, timeoutMs: number) {
  const shell = await startShell(script, { timeoutMs });
  // Armed by the first heartbeat (the page takes a moment to start).
  let lastBeat = 0;
  let seen = 0;
  const silences: string[] = [];
  const watch = setInterval(() => {
    const out = shell.stdout();
    if (out.length !== seen && out.lastIndexOf(HEARTBEAT_MARK) >= seen) lastBeat = Date.now();
    seen = out.length;
    if (lastBeat === 0 || Date.now() - lastBeat < SILENT_MS) return;
    lastBeat = Date.now() + 60_000; // one report per silence
    const calls = out
      .split('\n')
      .filter((l) => l.includes(TRACE_MARK))
      .slice(-40)
      .join('\n');
    const stacks = webProcessStacks(shell.child.pid!);
    const file = join(tmpdir(), `teardown-stacks-${Date.now()}.txt`);
    writeFileSync(file, stacks);
    writeFileSync(file + '.out', out);
    // The page's own thread is the first one gdb lists last.
    const main = stacks.slice(stacks.lastIndexOf('\nThread 1 '));
    silences.push(
      `page silent for ${SILENT_MS / 1000} s; its last calls:\n${calls}\npage thread (all threads in ${file}):${main}`,
    );
  }, 250);
  const run = await shell.done;
  clearInterval(watch);
  return { run, silences };
}

it('open and close the player, real shell', async () => {
  const iptv = await startPlayerFixtures();
  holdCloseCaseSegments(iptv);
  const only = process.env.TEARDOWN_CASE?.split('|').filter(Boolean);
  const rows: string[] = [];
  const pad = 46;
  try {
    const all: Array<CloseCase | null> = [null, ...closeCases()];
    for (const c of all) {
      const name = c?.name ?? 'bare page (no stream opened)';
      if (only && !only.some((o) => name.startsWith(o))) continue;
      const script = c
        ? openCloseLoop(
            c.paths.map((p) => iptv.url + p),
            {
              ...c.loop,
              rounds: ROUNDS,
              trace: TRACE,
              heartbeat: true,
              zapTo: c.loop.zapTo?.map((p) => iptv.url + p),
              openRequestsUrl: iptv.url + OPEN_REQUESTS_PATH,
            },
          )
        : `const t0 = performance.now(); let tick = t0, longest = 0;
           while (performance.now() - t0 < 5000) { await new Promise((r) => setTimeout(r, 20)); const n = performance.now(); longest = Math.max(longest, n - tick - 20); tick = n; }
           return { rounds: 0, played: 0, closedAppending: 0, closedAfterRebuild: 0, longestFrameGapMs: Math.round(longest), longestCloseMs: 0, gaps: [], zaps: 0, zappedAppending: 0, openAfterClose: {} };`;
      const first = rows.length;
      const { run, silences } = await runCase(script, 120_000 + ROUNDS * ((c?.loop.openMs ?? 0) + 3000));
      const restarted = /web process (was ended|crashed)/.test(run.stderr);
      const r = run.result as OpenCloseResult | undefined;
      rows.push(
        r && run.exitCode === 0
          ? `${name.padEnd(pad)} longest gap ${String(r.longestFrameGapMs).padStart(5)} ms, longest close ${String(r.longestCloseMs).padStart(4)} ms, ` +
              `played ${r.played}/${r.rounds}, in an append ${r.closedAppending + r.zappedAppending}, after a rebuild ${r.closedAfterRebuild}` +
              (r.zaps ? `, zaps ${r.zaps}` : '') +
              `, left open ${Object.keys(r.openAfterClose).length ? JSON.stringify(r.openAfterClose) : 'none'}` +
              `${restarted ? ', WEB PROCESS RESTARTED' : ''}   target gap < 1000 ms, no restart` +
              (r.gaps.length
                ? `\n${''.padEnd(pad)} gaps over 200 ms: ${r.gaps.filter((g) => g > 200).join(' ') || 'none'}`
                : '')
          : `${name.padEnd(pad)} failed${restarted ? ' (web process restarted)' : ''}: ${scriptError(run) ?? run.stderr.slice(-400)}`,
      );
      for (const l of run.stderr.split('\n').filter((l) => /web process|not answered/i.test(l)))
        rows.push(`${''.padEnd(pad)} shell: ${l.trim()}`);
      console.log(rows.slice(first).join('\n'));
      for (const s of silences) console.log(s);
    }
  } finally {
    await iptv.close();
  }
  console.log(`\nplayer close loop, ${ROUNDS} rounds per case, load ${loadavg()[0].toFixed(1)}`);
  console.log(rows.join('\n'));
});
