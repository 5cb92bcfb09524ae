// Repeats the player benchmark's "first play after start" step: a freshly started shell
// (optionally warmed), a pause as if choosing a channel, one play and the player's release.
// Any start that has not finished its script after HANG_AFTER_MS gets the stacks of every
// thread of its web process and of the shell written under PLAYER_LOOP_OUT (default a
// temporary folder) before it is killed; the counts and start-up times are printed.
//   PLAYER_LOOP_RUNS=200 VELMORA_TEST_SHELL=... npx vitest run --config bench/player-first-play-loop.vitest.config.ts
import { execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { it } from 'vitest';
import { makeHlsMedia } from '../tests/fixtures/iptv-server/hls';
import { startIptvServer } from '../tests/fixtures/iptv-server/server';
import { startShell } from '../tests/shell/harness';

const RUNS = Number(process.env.PLAYER_LOOP_RUNS ?? 40);
const HANG_AFTER_MS = Number(process.env.PLAYER_LOOP_HANG_MS ?? 40_000);
const OUT = process.env.PLAYER_LOOP_OUT ?? mkdtempSync(join(tmpdir(), 'velmora-first-play-'));

function descendants(pid: number): Array<{ pid: number; args: string }> {
  const rows = execFileSync('ps', ['-eo', 'pid=,ppid=,args='], { encoding: 'utf8', maxBuffer: 1 << 24 })
    .split('\n')
    .map((l) => /^\s*(\d+)\s+(\d+)\s+(.*)$/.exec(l))
    .filter((m): m is RegExpExecArray => m !== null)
    .map((m) => ({ pid: Number(m[1]), ppid: Number(m[2]), args: m[3] }));
  const family = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const r of rows) if (family.has(r.ppid) && !family.has(r.pid)) (family.add(r.pid), (grew = true));
  }
  return rows.filter((r) => family.has(r.pid));
}

function stacks(pid: number): Promise<string> {
  return new Promise((resolve) => {
    execFile(
      'gdb',
      ['-p', String(pid), '-batch', '-ex', 'set pagination off', '-ex', 'thread apply all bt'],
      { encoding: 'utf8', maxBuffer: 1 << 26, timeout: 120_000 },
      (_err, out, err) => resolve(`${out}\n${err}`),
    );
  });
}

const SCRIPT = (url: string, warm: boolean) => `
  while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
  const mark = (what) => console.log('LOOP-MARK ' + what + ' ' + Math.round(performance.now()));
  if (${warm}) { mark('warm'); await window.__velmoraTest.modules['ui/player/warmup.ts'].warmMediaPipeline(); }
  mark('choose');
  await new Promise((r) => setTimeout(r, 2000));
  const { StreamPlayer } = window.__velmoraTest.modules['ui/player/StreamPlayer.ts'];
  const video = document.createElement('video');
  video.muted = true;
  document.body.appendChild(video);
  const player = new StreamPlayer({ getVideo: () => video });
  for (const e of ['loadstart', 'loadedmetadata', 'loadeddata', 'canplay', 'playing', 'waiting', 'error'])
    video.addEventListener(e, () => mark('video-' + e), { once: true });
  for (const e of ['seeking', 'seeked', 'stalled', 'emptied'])
    video.addEventListener(e, () => mark('video-' + e + ' t' + video.currentTime.toFixed(2) + ' rs' + video.readyState));
  mark('load');
  player.setUrl(${JSON.stringify(url)});
  const hls = player.hlsRef.current;
  if (hls) {
    const E = hls.constructor.Events;
    for (const k of ['MEDIA_ATTACHED', 'MANIFEST_PARSED', 'LEVEL_LOADED', 'FRAG_LOADED', 'BUFFER_CREATED', 'BUFFER_APPENDED', 'FRAG_BUFFERED'])
      hls.on(E[k], (_e, d) => mark(k + (d?.frag ? ' sn' + d.frag.sn : '') + (d?.type ? ' ' + d.type : '')));
    hls.on(E.ERROR, (_e, d) => mark('ERROR ' + d.details + ' fatal ' + d.fatal));
  }
  for (let i = 0; i < 300 && player.getState().status !== 'playing'; i++) await new Promise((r) => setTimeout(r, 20));
  mark('status-' + player.getState().status);
  const ms = player.getState().health.startupMs;
  mark('destroy');
  player.destroy();
  video.remove();
  mark('released');
  return { ms, status: player.getState().status };`;

it('first play after start, repeated', async () => {
  const media = await makeHlsMedia();
  const iptv = await startIptvServer();
  iptv.addHlsStream('main', media);
  const url = `${iptv.url}/stream/main/master.m3u8`;
  const kept = mkdtempSync(join(tmpdir(), 'velmora-loop-cache-'));
  const times: number[] = [];
  const failures: string[] = [];
  try {
    for (let i = 0; i < RUNS; i++) {
      const warm = i % 2 === 1;
      const env: Record<string, string> = i % 4 >= 2 ? { XDG_CACHE_HOME: kept } : {};
      const started = Date.now();
      if (process.env.PLAYER_LOOP_GST_DEBUG) env.GST_DEBUG = process.env.PLAYER_LOOP_GST_DEBUG;
      const shell = await startShell(SCRIPT(url, warm), { timeoutMs: HANG_AFTER_MS + 180_000, env });
      let hung = false;
      const watch = setTimeout(async () => {
        hung = true;
        const family = descendants(shell.child.pid!);
        let report = `run ${i} (warm ${warm}, ${env.XDG_CACHE_HOME ? 'kept' : 'fresh'} cache) not done after ${HANG_AFTER_MS} ms\n`;
        report += `processes:\n${family.map((p) => `${p.pid} ${p.args}`).join('\n')}\n`;
        report += `page output so far:\n${shell.stdout()}\n${shell.stderr()}\n`;
        for (const p of family) report += `\n===== ${p.pid} ${p.args}\n${await stacks(p.pid)}`;
        const file = join(OUT, `hang-${i}.txt`);
        writeFileSync(file, report);
        console.log(`run ${i}: not done after ${HANG_AFTER_MS} ms, stacks in ${file}`);
        shell.kill('SIGKILL');
      }, HANG_AFTER_MS);
      const end = await shell.done;
      clearTimeout(watch);
      const out = end.result as { ms: number | null; status: string } | undefined;
      if (hung) failures.push(`run ${i}: hung`);
      else if (end.exitCode !== 0 || !out || out.ms === null) {
        failures.push(`run ${i}: exit ${end.exitCode}, ${JSON.stringify(out)}`);
        writeFileSync(join(OUT, `failed-${i}.txt`), `${end.stdout}\n${end.stderr}`);
      } else times.push(out.ms);
      console.log(
        `run ${i}: ${hung ? 'HUNG' : `${out?.ms ?? '-'} ms (${out?.status})`} in ${Date.now() - started} ms, load ${loadavg()[0].toFixed(1)}`,
      );
    }
  } finally {
    rmSync(kept, { recursive: true, force: true });
    await iptv.close();
  }
  times.sort((a, b) => a - b);
  console.log(`\nfirst play after start: ${times.length} of ${RUNS} played; failures: ${failures.length}`);
  for (const f of failures) console.log(`  ${f}`);
  if (times.length)
    console.log(`  start-up median ${times[Math.floor(times.length / 2)]} ms, max ${times[times.length - 1]} ms`);
  console.log(`  reports in ${OUT}`);
});
