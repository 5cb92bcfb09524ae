// The stream player's track lists and body bounds inside the real shell: a master that gives
// each audio language a rendition group of its own lists both languages, plays the second
// once chosen and still plays it after Retry, and with a quality set plays it on that rung with
// no stall; a segment whose body never ends fails at the loader's cap as a network error,
// withdrawn in the shell, with the web process's memory bounded.
import { readFileSync, readdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeHlsMedia } from '../fixtures/iptv-server/hls';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { scriptError, startShell } from './harness';
import { enginePage } from './page-helpers';

let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startIptvServer();
  iptv.addHlsStream('lang-groups', { ...(await makeHlsMedia({ kind: 'audio-group' })), groups: 'per-language' });
});

afterAll(async () => {
  await iptv?.close();
});

/**
 * The page: the engine on a video element, stepping through `steps` (page-side source). The
 * page says READY (printed at once) and waits `settleMs` before it plays.
 */
function scene(url: string, steps: string, settleMs = 0): string {
  return `${enginePage()}
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (what, test, ms = 30_000) => {
      const started = performance.now();
      while (!test()) {
        if (performance.now() - started > ms) {
          const s = player.getState();
          throw new Error(what + ' not reached: ' + JSON.stringify({ status: s.status, error: s.error, events: s.events.slice(0, 12) }));
        }
        await sleep(100);
      }
    };
    const hlsTrack = () => {
      const hls = player.hlsRef.current;
      return hls ? hls.audioTracks[hls.audioTrack]?.lang ?? null : null;
    };
    const chosen = () => player.getState().audioTracks[player.getState().currentAudioTrack]?.name;
    const { invoke } = window.__velmoraTest.modules['ui/platform/shell/invoke.ts'];
    await invoke('plugin:shelltest|log', { text: 'READY' });
    await sleep(${settleMs});
    player.setUrl(${JSON.stringify(url)});
    const out = {};
    ${steps}
    player.destroy();
    return out;`;
}

/** Resident memory of the shell's web processes, in MB. */
function webProcessMb(shellPid: number): number {
  let kb = 0;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      if (!/^Name:\s*WebKitWebProces/m.test(status)) continue;
      if (Number(/^PPid:\s*(\d+)/m.exec(status)?.[1]) !== shellPid) continue;
      kb += Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0);
    } catch {
      // (A process that ended meanwhile.)
    }
  }
  return kb / 1024;
}

/** Runs a scene; `watch` is called every 100 ms once the page is ready, with the shell's pid. */
async function run(script: string, timeoutMs: number, watch?: (pid: number) => void) {
  const shell = await startShell(script, { timeoutMs });
  const timer =
    watch && setInterval(() => shell.stdout().includes('__SHELLTEST_LOG__ READY') && watch(shell.child.pid!), 100);
  const r = await shell.done;
  if (timer) clearInterval(timer);
  if (r.exitCode !== 0) throw new Error(`${scriptError(r) ?? ''}\n${r.stderr.slice(-3000)}`);
  return r.result as Record<string, any>;
}

/** The fixture's own record: the audio renditions whose segments were asked for since `seen`, in runs. */
function audioAsked(seen: number): string[] {
  const runs: string[] = [];
  for (const q of iptv.requests.slice(seen)) {
    const audio = /^\/stream\/lang-groups\/(audio-\w+)\/seg/.exec(q.pathname)?.[1];
    if (audio && runs.at(-1) !== audio) runs.push(audio);
  }
  return runs;
}

describe('stream player tracks and bounds in the shell', () => {
  it('lists the languages of every audio group, plays the chosen one and keeps it after Retry', async () => {
    const seen = iptv.requests.length;
    const r = await run(
      scene(
        `${iptv.url}/stream/lang-groups/master.m3u8`,
        `
        await until('playing', () => player.getState().status === 'playing' && hlsTrack() !== null);
        out.audio = player.getState().audioTracks.map((t) => t.name);
        out.subtitles = player.getState().subtitleTracks.map((t) => t.name);
        // The language the stream does not start with: a new load would not pick it itself.
        out.first = hlsTrack();
        out.other = out.first === 'de' ? 'en' : 'de';
        player.setAudioTrack(player.getState().audioTracks.findIndex((t) => t.lang === out.other));
        await until('the other language', () => hlsTrack() === out.other);
        const before = player.hlsRef.current;
        await sleep(3000);
        out.beforeRetry = [chosen(), hlsTrack()];
        player.retry();
        await until('a new player', () => player.hlsRef.current && player.hlsRef.current !== before);
        await until('playing again', () => player.getState().status === 'playing');
        const t = video.currentTime;
        await until('four seconds more', () => video.currentTime > t + 4);
        out.afterRetry = [chosen(), hlsTrack()];`,
      ),
      90_000,
    );
    expect(r.audio).toEqual(['English', 'Deutsch']);
    expect(r.subtitles).toEqual(['English CC', 'Deutsch CC']);
    const other = { en: 'English', de: 'Deutsch' }[r.other as 'en' | 'de'];
    expect(r.beforeRetry).toEqual([other, r.other]);
    expect(r.afterRetry).toEqual([other, r.other]);
    const asked = iptv.requests.slice(seen).map((q) => q.pathname);
    expect(asked.some((p) => p.startsWith(`/stream/lang-groups/audio-${r.other}/seg`))).toBe(true);
  });

  it('keeps one language for the whole watch while ABR moves, and lists one level per rung', async () => {
    const seen = iptv.requests.length;
    const r = await run(
      scene(
        `${iptv.url}/stream/lang-groups/master.m3u8`,
        `
        // No choice made: ABR climbs the rungs of two groups whose copies differ by a few kbit/s.
        const languages = [];
        out.heights = [];
        const sample = () => {
          const level = player.hlsRef.current?.levels[player.hlsRef.current.currentLevel];
          if (level && !out.heights.includes(level.height)) out.heights.push(level.height);
          const lang = hlsTrack();
          if (lang !== null && languages[languages.length - 1] !== lang) languages.push(lang);
        };
        const sampler = setInterval(sample, 50);
        const watch = async (seconds) => {
          const t = video.currentTime;
          await until(seconds + ' s of play', () => video.currentTime > t + seconds, 60_000);
        };
        await until('playing', () => player.getState().status === 'playing' && hlsTrack() !== null);
        await watch(16);
        out.unchosen = languages.splice(0);
        out.levels = player.getState().qualityLevels.map((l) => l.label);
        // A choice of the other language moves to its group and stays there.
        out.other = out.unchosen[0] === 'de' ? 'en' : 'de';
        player.setAudioTrack(player.getState().audioTracks.findIndex((t) => t.lang === out.other));
        await until('the other language', () => hlsTrack() === out.other);
        await watch(12);
        out.chosen = languages.splice(0);
        out.levelsAfter = player.getState().qualityLevels.map((l) => l.label);
        clearInterval(sampler);`,
      ),
      120_000,
    );
    const audioRuns = audioAsked(seen);
    console.log(
      'languages played',
      r.unchosen,
      'then',
      r.chosen,
      'levels',
      r.levels,
      r.levelsAfter,
      'audio asked',
      audioRuns,
      'heights played',
      r.heights,
    );
    expect(r.unchosen).toEqual(['en']);
    // (ABR still moves, among the kept language's rungs.)
    expect(r.heights.length).toBeGreaterThan(1);
    expect(r.levels).toEqual(['540p', '360p', '180p']);
    expect(r.chosen.at(-1)).toBe(r.other);
    expect(r.chosen.filter((l: string) => l !== r.other)).toEqual([]);
    // English until the choice, then Deutsch only: the one move is the viewer's.
    expect(audioRuns).toEqual(['audio-en', `audio-${r.other}`]);
    expect(r.levelsAfter).toEqual(['540p', '360p', '180p']);
  });

  it('keeps the language chosen while a quality is set, on that rung', async () => {
    const seen = iptv.requests.length;
    const r = await run(
      scene(
        `${iptv.url}/stream/lang-groups/master.m3u8`,
        `
        await until('playing', () => player.getState().status === 'playing' && hlsTrack() !== null);
        const level = () => player.hlsRef.current.levels[player.hlsRef.current.currentLevel];
        player.setQualityLevel(player.getState().qualityLevels.find((l) => l.label === '360p').index);
        await until('360p', () => level().height === 360);
        // hls.js loads each next segment from the manual level, the first language's copy.
        out.other = hlsTrack() === 'de' ? 'en' : 'de';
        const since = player.getState().events[0]?.id ?? 0;
        player.setAudioTrack(player.getState().audioTracks.findIndex((t) => t.lang === out.other));
        const languages = [];
        const sampler = setInterval(() => {
          const lang = hlsTrack();
          if (lang !== null && languages[languages.length - 1] !== lang) languages.push(lang);
        }, 50);
        await until('the other language', () => hlsTrack() === out.other);
        const quality = () => [level().height, level().audioGroups?.[0]];
        // (hls.js names the new level once the picture reaches its first segment.)
        await until("the chosen language's copy", () => level().audioGroups?.[0] === 'aud-' + out.other, 30_000);
        out.afterChoice = quality();
        const t = video.currentTime;
        await until('twelve seconds more', () => video.currentTime > t + 12, 60_000);
        out.events = player.getState().events.filter((e) => e.id > since).map((e) => e.message);
        clearInterval(sampler);
        out.languages = languages;`,
      ),
      90_000,
    );
    const audioRuns = audioAsked(seen);
    console.log('languages after the choice', r.languages, 'audio asked', audioRuns, 'events', r.events);
    expect(r.languages.filter((l: string) => l !== r.other)).toEqual([]);
    expect(audioRuns.at(-1)).toBe(`audio-${r.other}`);
    // (Before, the segments came from the first language's copy while the chosen one's playlist
    // was the one kept fresh: a long stall, a rebuild, and the quality back to Auto.) The set
    // rung, in the chosen language's copy, is looked at once that language plays: later in the
    // watch the stream's own loop (its time stamps start over every few segments) can stall the
    // picture twice, and the stall ladder then puts a set quality back to Auto, as it should.
    expect(r.events).not.toContain('Rebuilding stream player');
    expect(r.afterChoice).toEqual([360, `aud-${r.other}`]);
  });

  it('fails an endless segment at its cap as a network error, with the web process bounded', async () => {
    iptv.fault('/hls/live/seg', { endless: true });
    const sentBefore = iptv.pacedBytes();
    let base = 0;
    let peak = 0;
    try {
      const r = await run(
        scene(
          `${iptv.url}/hls/live/index.m3u8`,
          `
          await until('the end of the network ladder', () => player.getState().status === 'error', 60_000);
          const s = player.getState();
          out.error = s.error;
          out.fatal = s.events.filter((e) => e.message === 'HLS fatal error').map((e) => e.detail);
          out.retries = s.events.filter((e) => e.message === 'Retrying stream load').length;`,
          1000,
        ),
        90_000,
        (pid) => {
          const mb = webProcessMb(pid);
          if (mb === 0) return;
          if (base === 0) base = mb;
          peak = Math.max(peak, mb);
        },
      );
      expect(r.error).toBe('Stream unavailable - check your connection');
      expect(r.retries).toBe(3);
      expect(r.fatal).toHaveLength(4);
      for (const detail of r.fatal) {
        expect(detail).toContain('networkError: fragLoadError');
        expect(detail).toContain("The server's answer is larger than 64 MB");
      }
      // Every cancelled body was withdrawn in the shell: the server holds none of them open.
      await new Promise((resolve) => setTimeout(resolve, 500));
      expect(iptv.unanswered()).toBe(0);
      const sentMb = (iptv.pacedBytes() - sentBefore) / 1024 / 1024;
      console.log(
        `endless segment: web process ${base.toFixed(0)} MB at start, ${peak.toFixed(0)} MB at most; ${sentMb.toFixed(0)} MB sent`,
      );
      // Four capped bodies came in, one after another; a body read whole would have grown the
      // process by gigabytes in the two minutes hls.js allows a segment.
      expect(peak - base).toBeLessThan(400);
    } finally {
      iptv.clearFaults();
    }
  });
});
