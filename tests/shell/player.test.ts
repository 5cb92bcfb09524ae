// The stream player inside the real shell (WebKitGTK with GStreamer under Xvfb): every
// playlist and segment goes through the shell's HTTP service, the picture advances, a
// segment that answers 404 does not stop playback, a start whose segments never answer is
// rebuilt, and media playlists that answer 503 end, after the network ladder, in the text
// that says so.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeHlsMedia } from '../fixtures/iptv-server/hls';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { runInShell, scriptError } from './harness';
import { enginePage } from './page-helpers';

let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startIptvServer();
  iptv.addHlsStream('main', await makeHlsMedia());
  iptv.addHlsStream('langs', await makeHlsMedia({ kind: 'audio-group' }));
});

afterAll(async () => {
  await iptv?.close();
});

/**
 * Plays `url` with the engine in the test page until `done(state, video)` holds (page-side
 * source), runs `during` once playback has started, and returns what it saw. `options` go to
 * the engine (JSON: shorter recovery waits).
 */
async function playInShell(url: string, done: string, during = '', timeoutMs = 60_000, options = {}) {
  const run = await runInShell(
    `${enginePage(options)}
     player.setUrl(${JSON.stringify(url)});
     const started = performance.now();
     let ran = false;
     let times = [];
     for (;;) {
       const s = player.getState();
       if (s.status === 'playing' && !ran) { ran = true; ${during} }
       if (ran) times.push(video.currentTime);
       if (${done}) break;
       if (performance.now() - started > ${timeoutMs - 10_000}) throw new Error('not reached: ' + JSON.stringify({ status: s.status, error: s.error, t: video.currentTime, events: s.events.slice(0, 10) }));
       await new Promise((r) => setTimeout(r, 200));
     }
     const s = player.getState();
     const result = { status: s.status, error: s.error, currentTime: video.currentTime, events: s.events, startupMs: s.health.startupMs,
       levels: s.qualityLevels.map((l) => l.label), decoded: video.videoWidth, inShell: '__VELMORA_BRIDGE__' in window,
       audioTracks: s.audioTracks, subtitleTracks: s.subtitleTracks, currentAudioTrack: s.currentAudioTrack,
       hlsAudioTrack: player.hlsRef.current?.audioTrack ?? null };
     player.destroy();
     return result;`,
    { timeoutMs },
  );
  if (run.exitCode !== 0) throw new Error(`${scriptError(run) ?? ''}\n${run.stderr.slice(-3000)}`);
  return run.result as Record<string, any>;
}

describe('stream player in the shell', () => {
  it('plays a live stream through the shell HTTP service', async () => {
    const before = iptv.requests.length;
    const url = `${iptv.url}/stream/main/master.m3u8`;
    const r = await playInShell(url, `s.status === 'playing' && video.currentTime > 4`);
    expect(r.inShell).toBe(true);
    expect(r.error).toBeNull();
    expect(r.currentTime).toBeGreaterThan(4);
    expect(r.decoded).toBeGreaterThan(0);
    expect(r.levels).toEqual(['540p', '360p', '180p']);
    // The web view's own loader would send its own user agent; the shell's service sends ours.
    const segments = iptv.requests.slice(before).filter((q) => q.pathname.includes('/seg'));
    expect(segments.length).toBeGreaterThan(1);
    expect(segments.every((q) => q.headers['user-agent'] === 'Velmora')).toBe(true);
  });

  it('lists both audio languages and the subtitles of a master playlist, and switches the language', async () => {
    const seen = iptv.requests.length;
    const r = await playInShell(
      `${iptv.url}/stream/langs/master.m3u8`,
      `window.__switchedAt !== undefined && player.hlsRef.current?.audioTrack === 1 && video.currentTime > window.__switchedAt + 3`,
      `player.setAudioTrack(1); window.__switchedAt = video.currentTime;`,
    );
    expect(r.error).toBeNull();
    expect(r.audioTracks.map((t: any) => t.name)).toEqual(['English', 'Deutsch']);
    expect(r.subtitleTracks.map((t: any) => t.lang)).toEqual(['en']);
    expect([r.currentAudioTrack, r.hlsAudioTrack]).toEqual([1, 1]);
    expect(iptv.requests.slice(seen).some((q) => q.pathname.startsWith('/stream/langs/audio-de/seg'))).toBe(true);
  });

  it('plays on over a segment that answers 404', async () => {
    const url = `${iptv.url}/stream/main/master.m3u8`;
    const fault = 'window.__faultAt = video.currentTime;';
    const segment = /^\/stream\/main\/[a-z]+\/seg\d\.ts\?n=/;
    const seen = iptv.requests.length;
    const pending = playInShell(
      url,
      `ran && s.events.some((e) => e.message === 'HLS warning') && video.currentTime > window.__faultAt + 8`,
      fault,
      90_000,
    );
    // Fault the next segment once the first ones have been asked for.
    for (let i = 0; i < 300; i++) {
      const asked = iptv.requests
        .slice(seen)
        .filter((q) => segment.test(q.rawUrl))
        .map((q) => Number(q.query.n));
      if (asked.length >= 2) {
        const next = Math.max(...asked) + 1;
        iptv.fault(new RegExp(`^/stream/main/[a-z]+/seg\\d\\.ts\\?n=${next}$`), { status: 404 });
        break;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    const r = await pending;
    expect(r.error).toBeNull();
    expect(r.events.find((e: any) => e.message === 'HLS warning').detail).toContain('fragLoadError');
    expect(iptv.requests.slice(seen).some((q) => segment.test(q.rawUrl))).toBe(true);
  });

  it('waits out the ladder when the media playlists answer 503 and says the stream is unavailable', async () => {
    // Shortened waits: hls.js retries each playlist twice (0.25 s, 0.5 s) before a fatal
    // error, the ladder waits 0.1, 0.2 and 0.4 s, the start-up limit is 2 s.
    const quick = {
      timings: { startupWatchdogMs: 2000, networkRetryDelaysMs: [100, 200, 400] },
      hlsConfig: { levelLoadingMaxRetry: 2, levelLoadingRetryDelay: 250 },
    };
    iptv.fault(/^\/stream\/main\/[a-z]+\/index\.m3u8/, { status: 503 });
    try {
      const r = await playInShell(`${iptv.url}/stream/main/master.m3u8`, `s.status === 'error'`, '', 60_000, quick);
      expect(r.error).toBe('Stream unavailable - check your connection');
      expect(r.events.filter((e: any) => e.message === 'Retrying stream load')).toHaveLength(3);
      expect(r.events.some((e: any) => e.message === 'Rebuilding stream player')).toBe(false);
    } finally {
      iptv.clearFaults();
    }
  });

  it('rebuilds a start whose segments never answer, and plays once they do', async () => {
    // The pipeline is open and waits for data that never comes: only the start-up limit
    // (shortened to 2 s) gets the player out; the rebuild tears that pipeline down.
    const quick = { timings: { startupWatchdogMs: 2000, networkRetryDelaysMs: [100, 200, 400] } };
    const segment = /^\/stream\/main\/[a-z]+\/seg\d\.ts/;
    iptv.fault(segment, { hold: true });
    const seen = iptv.requests.length;
    const pending = playInShell(
      `${iptv.url}/stream/main/master.m3u8`,
      `s.status === 'playing' && video.currentTime > 1`,
      '',
      60_000,
      quick,
    );
    try {
      for (let i = 0; i < 100 && !iptv.requests.slice(seen).some((q) => segment.test(q.pathname)); i++)
        await new Promise((r) => setTimeout(r, 100));
      await new Promise((r) => setTimeout(r, 3000));
    } finally {
      iptv.clearFaults();
    }
    const r = await pending;
    expect(r.error).toBeNull();
    const rebuild = r.events.find((e: any) => e.message === 'Rebuilding stream player');
    expect(rebuild?.detail).toBe('No playback within 2 s of load start');
    expect(r.events.some((e: any) => e.message === 'Loading stream' && e.detail === 'recovery reload')).toBe(true);
  });

  it('warms the media pipeline without leaving anything behind, and the first stream then plays', async () => {
    const run = await runInShell(
      `while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
       const m = window.__velmoraTest.modules;
       const opened = await m['ui/player/warmup.ts'].warmMediaPipeline();
       const left = document.querySelectorAll('video').length;
       const video = document.createElement('video');
       video.muted = true;
       document.body.appendChild(video);
       const player = new m['ui/player/StreamPlayer.ts'].StreamPlayer({ getVideo: () => video });
       player.setUrl(${JSON.stringify(`${iptv.url}/stream/main/master.m3u8`)});
       for (let i = 0; i < 300 && !(player.getState().status === 'playing' && video.currentTime > 1); i++)
         await new Promise((r) => setTimeout(r, 100));
       const s = player.getState();
       const t = video.currentTime;
       player.destroy();
       return { opened, left, status: s.status, error: s.error, t };`,
      { timeoutMs: 60_000 },
    );
    expect(scriptError(run), run.stderr.slice(-2000)).toBeUndefined();
    const r = run.result as { opened: boolean; left: number; status: string; error: string | null; t: number };
    expect(r).toMatchObject({ opened: true, left: 0, status: 'playing', error: null });
    expect(r.t).toBeGreaterThan(1);
  });
});
