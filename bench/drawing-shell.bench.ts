// A 720p live stream playing full-window in the real shell, once per hardware-acceleration
// policy of the web view (the test executable's VELMORA_TEST_ACCELERATION) and once as the
// program chose it for this machine: frames decoded and dropped over 8 s, and the CPU the shell
// and its web process spent a second meanwhile. Beside the grid benchmark, it shows whether a
// policy that draws the guide faster also keeps playback whole.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { it } from 'vitest';
import { makeHlsMedia } from '../tests/fixtures/iptv-server/hls';
import { startIptvServer } from '../tests/fixtures/iptv-server/server';
import { startShell } from '../tests/shell/harness';

const SECONDS = 8;

const PLAY = (url: string) => String.raw`
const { StreamPlayer } = window.__velmoraTest.modules['ui/player/StreamPlayer.ts'];
document.body.style.margin = '0';
const video = document.createElement('video');
video.muted = true;
video.style.cssText = 'width:100vw;height:100vh;background:#000';
document.body.appendChild(video);
const player = new StreamPlayer({ getVideo: () => video });
player.setUrl(${JSON.stringify(url)});
for (let i = 0; i < 500 && player.getState().status !== 'playing'; i++) await new Promise((r) => setTimeout(r, 20));
await new Promise((r) => setTimeout(r, 2000));
const q0 = video.getVideoPlaybackQuality();
const t0 = video.currentTime;
console.log('__DRAWING_BENCH__ begin');
await new Promise((r) => setTimeout(r, ${SECONDS * 1000}));
console.log('__DRAWING_BENCH__ end');
const q = video.getVideoPlaybackQuality();
const status = player.getState().status;
const played = video.currentTime - t0;
player.destroy();
return { status, played, decoded: q.totalVideoFrames - q0.totalVideoFrames, dropped: q.droppedVideoFrames - q0.droppedVideoFrames };
`;

// CPU time (ms) of the shell and its web processes.
function familyCpuMs(shellPid: number): number {
  const rows = execFileSync('ps', ['-eo', 'pid=,ppid=,comm='], { encoding: 'utf8' })
    .split('\n')
    .map((l) => l.trim().split(/\s+/));
  const pids = [
    shellPid,
    ...rows.filter((r) => r[1] === String(shellPid) && r[2]?.startsWith('WebKitWeb')).map((r) => Number(r[0])),
  ];
  let ms = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ms += (Number(f[11]) + Number(f[12])) * 10;
    } catch {
      // gone meanwhile
    }
  }
  return ms;
}

it('shell: 720p playback per hardware-acceleration policy', async () => {
  const media = await makeHlsMedia({ renditions: [{ name: 'top', width: 1280, height: 720, bitrate: 3_000_000 }] });
  const iptv = await startIptvServer();
  iptv.addHlsStream('v', media);
  const url = `${iptv.url}/stream/v/master.m3u8`;
  try {
    for (const policy of ['always', 'never', '', 'always', 'never', '']) {
      const shell = await startShell(PLAY(url), { timeoutMs: 120_000, env: { VELMORA_TEST_ACCELERATION: policy } });
      let begin = 0;
      let spent = NaN;
      const watch = (d: Buffer) => {
        const text = d.toString();
        if (text.includes('__DRAWING_BENCH__ begin')) begin = familyCpuMs(shell.child.pid!);
        if (text.includes('__DRAWING_BENCH__ end')) spent = familyCpuMs(shell.child.pid!) - begin;
      };
      // (The web view writes page console lines to either stream.)
      shell.child.stdout!.on('data', watch);
      shell.child.stderr!.on('data', watch);
      const r = await shell.done;
      const v = r.result as { status: string; played: number; decoded: number; dropped: number } | undefined;
      if (!v) throw new Error(r.stderr.slice(-2000));
      console.log(
        `${(policy || 'as chosen').padEnd(10)} ${v.status}, played ${v.played.toFixed(1)} s: ${v.decoded} frames decoded,` +
          ` ${v.dropped} dropped; shell + web process cpu ${(spent / SECONDS).toFixed(0)} ms a second (load ${loadavg()[0].toFixed(1)})`,
      );
    }
  } finally {
    await iptv.close();
  }
});
