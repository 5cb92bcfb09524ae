// @vitest-environment happy-dom
import Hls from 'hls.js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LimitError } from '../platform/responseLimits';
import { savePlaybackSettings } from './playbackSettings';
import { type HlsClass, StreamPlayer, ZAP_SETTLE_MS } from './StreamPlayer';
import { FakeHls, FakeVideo } from './testing/fakes';
import { GroupedHls } from './testing/groupedHls';

const E = Hls.Events;
const URL = 'http://tv.example/live/alice/s3cret/7.m3u8';
const NETWORK = { type: 'networkError', details: 'fragLoadError', fatal: true };
const MEDIA = { type: 'mediaError', details: 'bufferAppendError', fatal: true };
const AUDIO_MEDIA = { ...MEDIA, sourceBufferName: 'audio' };

let video: FakeVideo;
let player: StreamPlayer;

function start(url = URL) {
  video = new FakeVideo();
  player = new StreamPlayer({ getVideo: () => video.asElement(), Hls: FakeHls as unknown as HlsClass });
  player.setUrl(url);
  return player;
}
const hls = () => FakeHls.instances[FakeHls.instances.length - 1];
const state = () => player.getState();
const messages = () => state().events.map((e) => e.message);

/** Manifest parsed with these heights, then the first frame. */
function play(heights = [360, 720]) {
  hls().withLevels(heights);
  hls().emit(E.MANIFEST_PARSED, { levels: hls().levels });
  video.fire('playing');
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 0, 1));
  localStorage.clear();
  FakeHls.reset();
});
afterEach(() => {
  player?.destroy();
  vi.useRealTimers();
});

describe('playback path and loading', () => {
  it.each([
    ['an m3u8 URL', URL, 'hls'],
    ['m3u8 only in the query', 'http://tv.example/play?f=a.m3u8', 'hls'],
    ['an upper-case suffix', 'http://tv.example/a.M3U8', 'element'],
    ['a plain file', 'http://tv.example/a.ts', 'element'],
  ])('plays %s through %s', (_name, url, path) => {
    start(url);
    expect(FakeHls.instances.length > 0 ? 'hls' : 'element').toBe(path);
    if (path === 'element') expect(video.src).toBe(url);
    else expect(hls().calls).toEqual([`loadSource ${url}`, 'attachMedia']);
  });

  it('says so when there is no way to play HLS', () => {
    FakeHls.supported = false;
    start();
    expect(state()).toMatchObject({ error: 'HLS not supported in this browser', status: 'error', isLoading: false });
  });

  it('climbs the progress ladder and never falls within a load', () => {
    start();
    expect(state().loadProgress).toMatchObject({
      phase: 'connecting',
      percent: 5,
      label: 'Connecting to stream',
      detail: 'balanced',
    });
    hls().emit(E.MANIFEST_LOADING);
    hls().emit(E.MANIFEST_LOADED, { stats: { loaded: 2000 } });
    expect(state().loadProgress).toMatchObject({
      phase: 'playlist',
      percent: 25,
      loadedBytes: 2000,
      detail: '2 KB loaded',
    });
    hls().withLevels([360]);
    hls().emit(E.MANIFEST_PARSED, { levels: hls().levels });
    expect(state().loadProgress).toMatchObject({ phase: 'segments', percent: 40, label: 'Preparing decoder' });
    // A wait before the first frame changes the label but does not jump to the end of the bar.
    video.fire('waiting');
    expect(state().loadProgress).toMatchObject({ phase: 'buffering', percent: 40, label: 'Buffering video' });
    video.ranges = [[0, 2]];
    hls().emit(E.FRAG_LOADED, { payload: new ArrayBuffer(500_000), frag: {} });
    expect(state().loadProgress).toMatchObject({ percent: 80, label: 'First segment loaded', fragmentsLoaded: 1 });
    hls().emit(E.FRAG_LOADING);
    expect(state().loadProgress).toMatchObject({ phase: 'segments', percent: 80 });
    hls().emit(E.FRAG_LOADED, { payload: new ArrayBuffer(1), frag: {} });
    hls().emit(E.FRAG_LOADED, { payload: new ArrayBuffer(1), frag: {} });
    expect(state().loadProgress.percent).toBe(94);
    vi.advanceTimersByTime(1234);
    video.fire('playing');
    expect(state().loadProgress).toMatchObject({
      phase: 'ready',
      percent: 100,
      label: 'Playing',
      detail: '1234ms startup',
    });
    expect(state().health.startupMs).toBe(1234);
    expect(hls().startLevel).toBe(-1);
    vi.advanceTimersByTime(100);
    video.fire('playing');
    expect(state().health.startupMs).toBe(1234);
    expect(messages().filter((m) => m === 'Playback started')).toHaveLength(2);
    expect(messages().filter((m) => m === 'Released startup quality cap')).toHaveLength(1);
  });

  it('lists levels and tracks and drives them', () => {
    start();
    hls().audioTracks = [{ id: 0, name: 'English', lang: 'en' }, { id: 1 }];
    hls().subtitleTracks = [{ id: 0, name: 'Subs' }];
    play([720, 1080, 0]);
    expect(state().qualityLevels.map((l) => l.label)).toEqual(['1080p', '720p', '3000k']);
    expect(state().audioTracks).toEqual([
      { id: 0, name: 'English', lang: 'en' },
      { id: 1, name: '', lang: '' },
    ]);
    player.setAudioTrack(1);
    player.setSubtitleTrack(-1);
    hls().autoLevelCapping = 0;
    player.setQualityLevel(2);
    expect([hls().audioTrack, hls().subtitleTrack, hls().currentLevel]).toEqual([1, -1, 2]);
    player.setQualityLevel(-1);
    expect(hls().autoLevelCapping).toBe(-1);
    expect(state().currentQualityLevel).toBe(-1);
    expect(messages().slice(0, 2)).toEqual(['Quality set to Auto', 'Quality set to level 2']);
  });

  it('follows the track lists that the library fills after the manifest, and its switches', () => {
    start();
    const audio = [
      { id: 0, name: 'English', lang: 'en' },
      { id: 1, name: 'Deutsch', lang: 'de' },
    ];
    const subs = [{ id: 0, name: 'English CC', lang: 'en' }];
    // At the manifest the library's own lists are still empty; the event carries them.
    hls().withLevels([360]);
    hls().audioTrack = -1;
    hls().emit(E.MANIFEST_PARSED, { levels: hls().levels, audioTracks: audio, subtitleTracks: subs });
    expect(state()).toMatchObject({ audioTracks: audio, subtitleTracks: subs, currentAudioTrack: 0 });

    // Then the library's lists (here without the subtitles the event had: the level's group).
    hls().audioTracks = audio;
    hls().audioTrack = 0;
    hls().emit(E.AUDIO_TRACKS_UPDATED, { audioTracks: audio });
    hls().emit(E.SUBTITLE_TRACKS_UPDATED, { subtitleTracks: [] });
    expect(state()).toMatchObject({ audioTracks: audio, subtitleTracks: [] });
    hls().subtitleTracks = subs;
    hls().emit(E.SUBTITLE_TRACKS_UPDATED, { subtitleTracks: subs });
    expect(state().subtitleTracks).toEqual(subs);

    // A switch the library makes on its own shows as the current track.
    hls().audioTrack = 1;
    hls().emit(E.AUDIO_TRACK_SWITCHED, { id: 1 });
    hls().subtitleTrack = 0;
    hls().emit(E.SUBTITLE_TRACK_SWITCH, { id: 0 });
    expect(state()).toMatchObject({ currentAudioTrack: 1, currentSubtitleTrack: 0 });
  });

  it('does nothing with the track and level setters without hls.js', () => {
    start('http://tv.example/a.mp4');
    player.setQualityLevel(2);
    player.setAudioTrack(1);
    expect(state()).toMatchObject({ currentQualityLevel: -1, currentAudioTrack: 0 });
  });

  it('reloads for a new mode, emptying the log and the rebuild count, but not for diagnostics', () => {
    start();
    play();
    savePlaybackSettings({ showDiagnostics: true });
    expect(FakeHls.instances).toHaveLength(1);
    expect(state().playbackSettings.showDiagnostics).toBe(true);
    // Two automatic rebuilds (repeated media errors) count against this stream and mode.
    for (let i = 0; i < 2; i++) {
      for (let e = 0; e < 3; e++) hls().error(MEDIA);
      vi.advanceTimersByTime(0);
    }
    expect(player.rebuildCount).toBe(2);
    const before = FakeHls.instances.length;
    player.updatePlaybackSettings({ streamingMode: 'stable' });
    expect(FakeHls.instances).toHaveLength(before + 1);
    expect(FakeHls.instances[before - 1].destroyed).toBe(true);
    expect(player.rebuildCount).toBe(0);
    expect(state().events.map((e) => [e.message, e.detail])).toEqual([['Loading stream', 'stable']]);
  });

  it('keeps at most 60 events, newest first, with credentials removed', () => {
    start();
    for (let i = 0; i < 70; i++)
      hls().error({
        type: 'networkError',
        details: 'fragLoadError',
        fatal: false,
        error: new Error(`GET ${URL} failed`),
      });
    expect(state().events).toHaveLength(60);
    expect(state().events[0].id).toBeGreaterThan(state().events[59].id);
    const everything = JSON.stringify(state()) + player.diagnosticsText('News');
    expect(everything).not.toContain('alice');
    expect(everything).not.toContain('s3cret');
  });

  it('releases every timer and listener at destroy', () => {
    start();
    play();
    video.currentTime = 5;
    video.fire('waiting');
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    const removed = vi.spyOn(video, 'removeEventListener');
    player.destroy();
    expect(vi.getTimerCount()).toBe(0);
    expect(removed).toHaveBeenCalledTimes(7);
    expect(hls().destroyed).toBe(true);
    expect(video.loads).toBe(1);
  });
});

describe('letting a stream go', () => {
  // hls.js ends the stream of a media source still open on the element when it detaches, and
  // in WebKitGTK the seek back to 0 that this makes can block the page for good.
  it.each([
    ['the player closes', () => player.destroy()],
    [
      'a retry rebuilds it',
      () => {
        player.retry();
        vi.advanceTimersByTime(0);
      },
    ],
    [
      'no rendition can be decoded',
      () =>
        hls().error({ type: 'mediaError', details: Hls.ErrorDetails.BUFFER_INCOMPATIBLE_CODECS_ERROR, fatal: true }),
    ],
  ])('releases the element before hls.js detaches when %s', (_name, end) => {
    start();
    play();
    const first = hls();
    end();
    expect(first.destroyed).toBe(true);
    expect(first.calls).not.toContain('endOfStream');
    expect(video.loads).toBeGreaterThanOrEqual(1);
  });

  it('releases the element before a media error recovery detaches, and loads on from where the picture was', () => {
    start();
    play();
    video.currentTime = 12;
    hls().error(AUDIO_MEDIA);
    hls().error(AUDIO_MEDIA);
    const calls = hls().calls.slice(2);
    expect(calls).toEqual(['recoverMediaError', 'startLoad 12', 'swapAudioCodec', 'recoverMediaError']);
    expect(hls().destroyed).toBe(false);
  });

  it('releases the element once at a close, and a plain source too', () => {
    start();
    play();
    player.destroy();
    expect(video.loads).toBe(1);
    start('http://tv.example/a.ts');
    expect(video.src).toBe('http://tv.example/a.ts');
    player.destroy();
    expect(video.src).toBe('');
    expect(video.loads).toBe(1);
  });
});

describe('zapping', () => {
  const channel = (n: number) => `http://tv.example/live/alice/s3cret/${n}.m3u8`;
  const loaded = () => FakeHls.instances.map((h) => h.calls.find((c) => c.startsWith('loadSource'))?.slice(11));

  it('loads a zap at once, and a held key only once it is let go', () => {
    start(channel(1));
    play();
    vi.advanceTimersByTime(5000);
    player.setUrl(channel(2));
    expect(loaded()).toEqual([channel(1), channel(2)]);
    // A key held from here repeats every 33 ms for 3 s: the channel playing stays until it stops.
    for (let n = 3; n < 3 + 90; n++) {
      vi.advanceTimersByTime(33);
      player.setUrl(channel(n));
    }
    expect(loaded()).toHaveLength(2);
    expect([state().status, state().isLoading, state().loadProgress.label]).toEqual([
      'loading',
      true,
      'Connecting to stream',
    ]);
    vi.advanceTimersByTime(ZAP_SETTLE_MS);
    expect(loaded()).toEqual([channel(1), channel(2), channel(92)]);
    expect(FakeHls.instances[1].destroyed).toBe(true);
  });

  it.each([
    ['back to the channel playing', () => player.setUrl(channel(2))],
    ['the player closes', () => player.destroy()],
  ])('loads nothing more when a held key ends %s', (_what, end) => {
    start(channel(1));
    vi.advanceTimersByTime(5000);
    player.setUrl(channel(2));
    vi.advanceTimersByTime(50);
    player.setUrl(channel(3));
    end();
    vi.advanceTimersByTime(5000);
    expect(loaded()).toEqual([channel(1), channel(2)]);
  });
});

describe('network recovery', () => {
  it('retries after 1, 2 and 4 s, then gives up; a loaded segment restarts the ladder', () => {
    start();
    play();
    const run = (ms: number) => {
      hls().error(NETWORK);
      vi.advanceTimersByTime(ms - 1);
      const before = hls().calls.filter((c) => c === 'startLoad').length;
      vi.advanceTimersByTime(1);
      return hls().calls.filter((c) => c === 'startLoad').length - before;
    };
    expect([run(1000), run(2000)]).toEqual([1, 1]);
    hls().emit(E.FRAG_LOADED, { payload: new ArrayBuffer(1), frag: {} });
    expect([run(1000), run(2000), run(4000)]).toEqual([1, 1, 1]);
    hls().error(NETWORK);
    expect(state()).toMatchObject({
      error: 'Stream unavailable - check your connection',
      status: 'error',
      isLoading: false,
    });
    expect(state().health.retryCount).toBe(6);
    expect(hls().destroyed).toBe(false);
  });

  it('answers a segment past its size cap with the network ladder, hls.js stopped between tries', () => {
    start();
    play();
    const tooLarge = {
      type: 'networkError',
      details: 'fragLoadError',
      fatal: false,
      networkDetails: new LimitError("The server's answer is larger than 64 MB", false),
    };
    for (const delay of [1000, 2000, 4000]) {
      hls().error(tooLarge);
      expect(hls().calls.at(-1)).toBe('stopLoad');
      vi.advanceTimersByTime(delay);
      expect(hls().calls.at(-1)).toBe('startLoad');
    }
    hls().error(tooLarge);
    expect(hls().calls.at(-1)).toBe('stopLoad');
    expect(state()).toMatchObject({ error: 'Stream unavailable - check your connection', status: 'error' });
    // A segment that timed out stays hls.js's to retry.
    player.destroy();
    start();
    play();
    hls().error({ ...tooLarge, networkDetails: new LimitError('The server sent nothing for 30 seconds') });
    expect(hls().calls).not.toContain('stopLoad');
    expect(messages()[0]).toBe('HLS warning');
  });

  it('asks for the playlist again when it failed before any level was known', () => {
    start();
    for (const delay of [1000, 2000, 4000]) {
      hls().error({ type: 'networkError', details: 'manifestLoadError', fatal: true });
      vi.advanceTimersByTime(delay);
    }
    expect(hls().calls.filter((c) => c.startsWith('loadSource'))).toHaveLength(4);
    expect(hls().calls).not.toContain('startLoad');
    hls().error({ type: 'networkError', details: 'manifestParsingError', fatal: true });
    expect(state().error).toBe('Stream unavailable - check your connection');
  });
});

describe('media recovery and rebuilds', () => {
  it('recovers, swaps, rebuilds, and gives up at the fourth automatic rebuild until a manual retry', () => {
    start();
    const ladder = () => {
      hls().error(AUDIO_MEDIA);
      hls().error(AUDIO_MEDIA);
      const calls = [...hls().calls];
      hls().error(AUDIO_MEDIA);
      vi.advanceTimersByTime(0);
      return calls.slice(2);
    };
    for (let i = 0; i < 3; i++) expect(ladder()).toEqual(['recoverMediaError', 'swapAudioCodec', 'recoverMediaError']);
    expect(FakeHls.instances).toHaveLength(4);
    expect(messages()).toContain('Loading stream');
    expect(
      state()
        .events.filter((e) => e.message === 'Loading stream')
        .map((e) => e.detail),
    ).toContain('recovery reload');
    ladder();
    expect(FakeHls.instances).toHaveLength(4);
    expect(state()).toMatchObject({ error: 'Playback failed after multiple recovery attempts', status: 'error' });
    expect(state().health.lastError).toBe('Repeated media error');
    expect(hls().destroyed).toBe(true);

    player.retry();
    vi.advanceTimersByTime(0);
    expect(FakeHls.instances).toHaveLength(5);
    expect(state()).toMatchObject({ status: 'loading', error: null });
    for (let i = 0; i < 3; i++) ladder();
    expect(FakeHls.instances).toHaveLength(8);
  });

  it('tries AAC-LC twice for an audio codec the web view rejects, then names the codec', () => {
    class AacLcOnly {
      static isTypeSupported(type: string) {
        return type.includes('mp4a.40.2');
      }
    }
    vi.stubGlobal('MediaSource', AacLcOnly);
    start();
    const codecError = {
      type: 'mediaError',
      details: 'bufferAddCodecError',
      fatal: true,
      sourceBufferName: 'audio',
      mimeType: 'audio/mp4;codecs="mp4a.40.5"',
    };
    hls().error(codecError);
    hls().error(codecError);
    expect(hls().calls.slice(2)).toEqual(['recoverMediaError', 'recoverMediaError']);
    expect(messages()).toContain('Retrying with AAC-LC SourceBuffer');
    const instance = hls();
    hls().error(codecError);
    expect(instance.destroyed).toBe(true);
    expect(player.hlsRef.current).toBeNull();
    expect(state().error).toBe(
      'Unsupported codec - this system cannot decode mp4a.40.5 (a GStreamer plugin for it is missing)',
    );
    vi.unstubAllGlobals();
  });

  it('gives a video codec error one recovery before the unplayable text', () => {
    start();
    hls().levels = [
      { height: 1080, width: 1920, bitrate: 5e6, videoCodec: 'hvc1.1.6.L93.B0', audioCodec: 'mp4a.40.2' },
    ];
    const codecError = { type: 'mediaError', details: 'bufferAddCodecError', fatal: true, sourceBufferName: 'video' };
    hls().error(codecError);
    hls().error(codecError);
    expect(state().error).toBe(
      'Unsupported codec - this system cannot decode hvc1.1.6.L93.B0, mp4a.40.2 (a GStreamer plugin for it is missing)',
    );
  });

  it('names the declared codecs when no rendition can be decoded, without rebuilding', () => {
    start();
    hls().emit(E.MANIFEST_LOADED, {
      stats: { loaded: 10 },
      levels: [{ videoCodec: 'hvc1.1.6.L93.B0', audioCodec: 'ec-3' }],
    });
    hls().error({ type: 'mediaError', details: 'manifestIncompatibleCodecsError', fatal: true });
    vi.advanceTimersByTime(100);
    expect(FakeHls.instances).toHaveLength(1);
    expect(state().error).toBe(
      'Unsupported codec - this system cannot decode hvc1.1.6.L93.B0, ec-3 (a GStreamer plugin for it is missing)',
    );
  });

  it.each([
    [
      'decodes HEVC: the format itself cannot be played',
      true,
      'Unsupported codec - this stream uses a format that cannot be played',
    ],
    [
      'has no HEVC decoder: names HEVC and the missing plugin',
      false,
      'Unsupported codec - this system cannot decode HEVC (H.265) (a GStreamer plugin for it is missing)',
    ],
  ])('a stream of undeclared codecs on a system that %s', (_what, hevc, text) => {
    class Decoders {
      static isTypeSupported(type: string) {
        return hevc && /hvc1|hev1/.test(type);
      }
    }
    vi.stubGlobal('MediaSource', Decoders);
    start();
    hls().error({ type: 'mediaError', details: 'bufferIncompatibleCodecsError', fatal: true });
    expect(state()).toMatchObject({ error: text, status: 'error' });
    vi.unstubAllGlobals();
  });

  it('rebuilds a start-up that never plays after 30 s, within the rebuild limit', () => {
    start();
    // (Each rebuild runs a moment after the watchdog fires.)
    for (let i = 0; i < 3; i++) vi.advanceTimersByTime(30_010);
    expect(FakeHls.instances).toHaveLength(4);
    vi.advanceTimersByTime(30_000);
    expect(state()).toMatchObject({ error: 'Playback failed after multiple recovery attempts', status: 'error' });
  });

  it('lets the watchdog be once the stream plays', () => {
    start();
    play();
    vi.advanceTimersByTime(60_000);
    expect(FakeHls.instances).toHaveLength(1);
  });
});

describe('start-up limit and the network ladder', () => {
  type Step = [atMs: number, what: 'manifest request' | 'level request' | 'level answer' | 'fatal'];
  const FATAL_PLAYLIST = { type: 'networkError', details: 'manifestLoadError', fatal: true };

  // hls.js retries a failing playlist itself before each fatal error (about 17 s for a 503).
  it.each<[string, Step[], number | null, string | null]>([
    [
      'a playlist that fails at every attempt of the ladder',
      [
        [0, 'manifest request'],
        [17_000, 'fatal'],
        [18_000, 'manifest request'],
        [35_000, 'fatal'],
        [37_000, 'manifest request'],
        [54_000, 'fatal'],
        [58_000, 'manifest request'],
        [75_000, 'fatal'],
      ],
      null,
      'Stream unavailable - check your connection',
    ],
    [
      'a first playlist that answers after 40 s',
      [
        [0, 'manifest request'],
        [1000, 'level request'],
        [40_000, 'level answer'],
      ],
      70_000,
      null,
    ],
    [
      'a playlist that fails just before the limit and answers on the ladder',
      [
        [0, 'manifest request'],
        [500, 'level request'],
        [1000, 'level answer'],
        [29_500, 'fatal'],
        [45_000, 'level answer'],
      ],
      75_000,
      null,
    ],
    [
      'a live reload in flight at the limit',
      [
        [0, 'manifest request'],
        [500, 'level request'],
        [1000, 'level answer'],
        [29_990, 'level request'],
      ],
      30_000,
      null,
    ],
    [
      'a ladder retry that asks for nothing',
      [
        [0, 'manifest request'],
        [500, 'level request'],
        [1000, 'level answer'],
        [20_000, 'fatal'],
      ],
      60_000,
      null,
    ],
  ])('%s', (_name, steps, rebuiltAt, error) => {
    start();
    let now = 0;
    let rebuilt: number | null = null;
    const runTo = (t: number) => {
      for (; now < t; now += 10) {
        vi.advanceTimersByTime(10);
        if (rebuilt === null && FakeHls.instances.length > 1) rebuilt = now;
      }
    };
    for (const [at, what] of steps) {
      runTo(at);
      if (what === 'manifest request') hls().emit(E.MANIFEST_LOADING);
      else if (what === 'level request') hls().emit(E.LEVEL_LOADING);
      else if (what === 'level answer') hls().emit(E.LEVEL_LOADED, { stats: { loaded: 100 } });
      else hls().error(FATAL_PLAYLIST);
    }
    runTo(100_000);
    expect(rebuilt).toBe(rebuiltAt);
    expect(state().error).toBe(error);
  });
});

describe('stalls', () => {
  function playing() {
    start();
    play([240, 360, 720, 1080]);
    vi.advanceTimersByTime(10_000);
    video.currentTime = 10;
  }

  it('counts two waits a second apart as one stall', () => {
    playing();
    video.fire('waiting');
    vi.advanceTimersByTime(1000);
    video.fire('waiting');
    expect(state().health.stallCount).toBe(1);
    expect(state().status).toBe('buffering');
    expect(state().isBuffering).toBe(true);
  });

  it('forgives a wait right after playing that resolves within the grace time', () => {
    playing();
    video.fire('playing');
    vi.advanceTimersByTime(1000);
    video.fire('waiting');
    expect(state().loadProgress.percent).toBe(100);
    video.readyState = 4;
    vi.advanceTimersByTime(500);
    expect(state().health.stallCount).toBe(0);
  });

  it('counts a wait right after playing that is still starved after the grace time', () => {
    playing();
    video.fire('playing');
    vi.advanceTimersByTime(1000);
    video.fire('waiting');
    vi.advanceTimersByTime(500);
    expect(state().health.stallCount).toBe(1);
  });

  it.each([
    [4000, [], 1],
    [16_000, ['startLoad'], 2],
  ])('a stall of %s ms restarts loading %o and leaves %s players', (ms, calls, players) => {
    playing();
    video.fire('waiting');
    vi.advanceTimersByTime(ms);
    if (ms < 5000) video.fire('playing');
    vi.advanceTimersByTime(20_000);
    expect(FakeHls.instances[0].calls.slice(2)).toEqual(calls);
    expect(FakeHls.instances).toHaveLength(players);
  });

  it.each([
    [true, [2, 1, 0, 0]],
    [false, [-1, -1, -1, -1]],
  ])('with stability preferred %s caps the auto quality step by step', (preferStability, caps) => {
    savePlaybackSettings({ preferStability });
    playing();
    const seen: number[] = [];
    video.fire('waiting');
    for (let i = 0; i < 4; i++) {
      video.fire('playing');
      vi.advanceTimersByTime(2000);
      hls().currentLevel = hls().autoLevelCapping >= 0 ? hls().autoLevelCapping : 3;
      video.fire('waiting');
      seen.push(hls().autoLevelCapping);
    }
    expect(seen).toEqual(caps);
  });

  it('returns a fixed level to Auto at the second stall and caps at the third', () => {
    playing();
    player.setQualityLevel(2);
    hls().autoLevelEnabled = false;
    video.fire('waiting');
    video.fire('playing');
    vi.advanceTimersByTime(2000);
    video.fire('waiting');
    expect(hls().currentLevel).toBe(-1);
    expect(hls().autoLevelCapping).toBe(-1);
    expect(state().currentQualityLevel).toBe(-1);
    hls().autoLevelEnabled = true;
    hls().currentLevel = 3;
    video.fire('playing');
    vi.advanceTimersByTime(2000);
    video.fire('waiting');
    expect(hls().autoLevelCapping).toBe(2);
  });
});

describe('the ladder after healthy playback', () => {
  /** A stall that outlasts the rebuild limit, and the new load playing again. */
  function longStall() {
    video.fire('waiting');
    // (The rebuild runs a moment after the limit.)
    vi.advanceTimersByTime(15_010);
    play();
  }

  it.each([
    // Trouble an hour apart is new trouble each time: the ladder starts from its first step.
    ['an hour apart', 60 * 60_000, [1, 1, 1, 1], false],
    // Trouble that keeps coming back still runs the ladder out.
    ['a minute apart', 60_000, [1, 2, 3], true],
  ])('answers four long stalls %s', (_name, apart, counts, gaveUp) => {
    start();
    play();
    const seen: number[] = [];
    for (let i = 0; i < 4 && state().status !== 'error'; i++) {
      vi.advanceTimersByTime(apart);
      longStall();
      if (state().status !== 'error') seen.push(player.rebuildCount);
    }
    expect(seen).toEqual(counts);
    expect(messages().includes('Playback failed after multiple recovery attempts')).toBe(gaveUp);
  });

  it('starts the media ladder over after healthy playback, and a stall restarts the wait', () => {
    start();
    play();
    hls().error(AUDIO_MEDIA);
    vi.advanceTimersByTime(4 * 60_000);
    video.fire('waiting');
    video.fire('playing');
    vi.advanceTimersByTime(4 * 60_000);
    // (8 minutes, but not 5 of them without trouble: the next error is the ladder's second step.)
    hls().error(AUDIO_MEDIA);
    expect(hls().calls.filter((c) => c === 'swapAudioCodec')).toHaveLength(1);
    video.fire('playing');
    vi.advanceTimersByTime(5 * 60_000);
    hls().error(AUDIO_MEDIA);
    hls().error(AUDIO_MEDIA);
    expect(hls().calls.filter((c) => c === 'swapAudioCodec')).toHaveLength(2);
    expect(FakeHls.instances).toHaveLength(1);
  });

  it.each([
    ['a video buffer error', { ...MEDIA, sourceBufferName: 'video' }, 0],
    ['a decode error', { type: 'mediaError', details: 'bufferStalledError', fatal: true }, 0],
    ['an audio buffer error', AUDIO_MEDIA, 1],
  ])('swaps the audio codec at the second step only for an error of the audio: %s', (_name, error, swaps) => {
    start();
    play();
    hls().error(error);
    hls().error(error);
    expect(hls().calls.filter((c) => c === 'swapAudioCodec')).toHaveLength(swaps);
    expect(hls().calls.filter((c) => c === 'recoverMediaError')).toHaveLength(2);
  });
});

describe('tracks of every rendition group', () => {
  const AUDIO = [
    { name: 'English', lang: 'en', groupId: 'aud-en' },
    { name: 'Deutsch', lang: 'de', groupId: 'aud-de' },
  ];
  const SUBTITLES = [
    { name: 'English CC', lang: 'en', groupId: 'subs-en' },
    { name: 'Deutsch UT', lang: 'de', groupId: 'subs-de' },
  ];
  // One group per language, each variant naming one: as packagers write a master.
  const LEVELS = [
    { height: 360, bitrate: 700_000, audio: 'aud-en', subtitles: 'subs-en' },
    { height: 360, bitrate: 708_000, audio: 'aud-de', subtitles: 'subs-de' },
    { height: 720, bitrate: 1_500_000, audio: 'aud-en', subtitles: 'subs-en' },
    { height: 720, bitrate: 1_508_000, audio: 'aud-de', subtitles: 'subs-de' },
  ];
  const grouped = () => hls() as GroupedHls;

  function startGrouped(url = URL) {
    video = new FakeVideo();
    player = new StreamPlayer({ getVideo: () => video.asElement(), Hls: GroupedHls as unknown as HlsClass });
    player.setUrl(url);
    playGrouped();
  }
  /** The new instance's manifest, its first level (the lowest, English) and the first frame. */
  function playGrouped() {
    grouped().withGroups(LEVELS, AUDIO, SUBTITLES).start(0);
    video.fire('playing');
    vi.advanceTimersByTime(0);
  }
  const chosen = () => [state().audioTracks[state().currentAudioTrack]?.name, grouped().playing().audio];

  it('lists every language of every group once, and plays the one chosen from another group', () => {
    startGrouped();
    expect(state().audioTracks).toEqual([
      { id: 0, name: 'English', lang: 'en' },
      { id: 1, name: 'Deutsch', lang: 'de' },
    ]);
    expect(state().subtitleTracks.map((t) => t.name)).toEqual(['English CC', 'Deutsch UT']);
    expect(chosen()).toEqual(['English', 'en']);
    player.setAudioTrack(1);
    expect(chosen()).toEqual(['Deutsch', 'de']);
    expect(grouped().currentLevel).toBe(1);

    // The library's bandwidth choice moves to an English variant: the choice is put back.
    grouped().switchLevel(2);
    vi.advanceTimersByTime(0);
    expect(chosen()).toEqual(['Deutsch', 'de']);
    expect(LEVELS[grouped().currentLevel].audio).toBe('aud-de');
  });

  // Each level's audio group as ABR moves: `moves` are hls.js's bandwidth choices (or, with
  // "!", an emergency move set through nextLoadLevel).
  it.each([
    ['no choice: the first group, English', null, ['1', '3', '2', '!1', '0'], 'aud-en', [2, 0]],
    ['Deutsch chosen', 1, ['0', '2', '3', '!0'], 'aud-de', [3, 1]],
    ['English chosen', 0, ['3', '1'], 'aud-en', [2, 0]],
  ])('keeps one language while ABR moves between the groups (%s)', (_name, choice, moves, group, quality) => {
    startGrouped();
    if (choice !== null) player.setAudioTrack(choice);
    const updates = vi.fn();
    grouped().on(Hls.Events.AUDIO_TRACKS_UPDATED, updates);
    const before = grouped().switches.length;
    for (const move of moves) {
      if (move.startsWith('!')) grouped().nextLoadLevel = Number(move.slice(1));
      else grouped().abrMove(Number(move));
      vi.advanceTimersByTime(0);
    }
    const groups = grouped()
      .switches.slice(before)
      .map((i) => LEVELS[i].audio);
    expect(new Set(groups)).toEqual(new Set([group]));
    expect(updates).not.toHaveBeenCalled();
    expect(grouped().playing().audio).toBe(group.slice(4));
    // One entry per rung, of the kept language's copies only.
    expect(state().qualityLevels.map((l) => l.index)).toEqual(quality);
  });

  it('starts a reload in the remembered language, with no move through the other group', () => {
    startGrouped();
    player.setAudioTrack(1);
    player.retry();
    vi.advanceTimersByTime(1);
    // (The start level is the lowest, English: it is mapped to its Deutsch copy.)
    playGrouped();
    expect(grouped().switches).toEqual([1]);
    grouped().abrMove(2);
    expect(grouped().currentLevel).toBe(3);
    expect(chosen()).toEqual(['Deutsch', 'de']);
  });

  it('moves to a variant of the chosen subtitles, keeping the audio group where one has both', () => {
    startGrouped();
    player.setAudioTrack(1);
    player.setSubtitleTrack(0);
    expect(grouped().playing()).toEqual({ audio: 'en', subtitles: 'en' });
    // Those subtitles came only beside English audio: the watch keeps English from then on.
    grouped().abrMove(3);
    vi.advanceTimersByTime(0);
    expect(grouped().playing()).toEqual({ audio: 'en', subtitles: 'en' });
    player.setAudioTrack(1);
    player.setSubtitleTrack(1);
    expect(grouped().playing()).toEqual({ audio: 'de', subtitles: 'de' });
    player.setSubtitleTrack(-1);
    expect(state().currentSubtitleTrack).toBe(-1);
    expect(grouped().subtitleTrack).toBe(-1);
  });

  // While the viewer has set a quality, hls.js loads each next segment from that manual level:
  // after a move to another group's variant, the segments would come from the old language's
  // copy while the new one's playlist is the one kept fresh (in the shell: a long stall, a
  // rebuild, and the quality back to Auto).
  const quality = (label: string) => state().qualityLevels.find((l) => l.label === label)!.index;
  it.each([
    ['a quality, then Deutsch', () => [player.setQualityLevel(quality('720p')), player.setAudioTrack(1)], 'de', 3],
    ['Deutsch, then a quality', () => [player.setAudioTrack(1), player.setQualityLevel(quality('720p'))], 'de', 3],
    [
      'Deutsch and a quality, then English',
      () => [player.setAudioTrack(1), player.setQualityLevel(quality('720p')), player.setAudioTrack(0)],
      'en',
      2,
    ],
    [
      'a quality, then subtitles found only beside Deutsch',
      () => [player.setQualityLevel(quality('720p')), player.setSubtitleTrack(1)],
      'de',
      3,
    ],
  ])('keeps the language chosen with a manual quality, on its rung (%s)', (_name, choose, lang, level) => {
    startGrouped();
    choose();
    const updates = vi.fn();
    grouped().on(Hls.Events.AUDIO_TRACKS_UPDATED, updates);
    const from = new Set<number>();
    for (let i = 0; i < 4; i++) {
      from.add(grouped().nextSegment());
      vi.advanceTimersByTime(0);
    }
    expect(updates).not.toHaveBeenCalled();
    expect(grouped().playing().audio).toBe(lang);
    // Every segment from the variant playing: the chosen language's copy of the rung set.
    expect([...from, grouped().manualLevel, grouped().currentLevel]).toEqual([level, level, level]);
    expect(state().qualityLevels.map((l) => LEVELS[l.index].audio)).toEqual([`aud-${lang}`, `aud-${lang}`]);
  });

  it.each([
    ['Retry', () => player.retry()],
    [
      'a long stall',
      () => {
        vi.advanceTimersByTime(2000);
        video.fire('waiting');
        vi.advanceTimersByTime(15_000);
      },
    ],
    [
      'a change of streaming mode',
      () => savePlaybackSettings({ ...state().playbackSettings, streamingMode: 'stable' }),
    ],
  ])('keeps the chosen audio and subtitles across %s', (_name, reload) => {
    startGrouped();
    player.setAudioTrack(1);
    player.setSubtitleTrack(-1);
    reload();
    vi.advanceTimersByTime(1);
    expect(FakeHls.instances).toHaveLength(2);
    expect(hls().config.audioPreference).toEqual({ lang: 'de', name: 'Deutsch' });
    playGrouped();
    expect(chosen()).toEqual(['Deutsch', 'de']);
    expect(state().currentSubtitleTrack).toBe(-1);
  });

  it('keeps the choice across the start-up limit, and forgets it for another channel', () => {
    startGrouped();
    player.setAudioTrack(1);
    player.retry();
    vi.advanceTimersByTime(30_020);
    expect(FakeHls.instances).toHaveLength(3);
    playGrouped();
    expect(chosen()).toEqual(['Deutsch', 'de']);
    player.setUrl('http://tv.example/live/alice/s3cret/8.m3u8');
    expect(hls().config.audioPreference).toBeUndefined();
    playGrouped();
    expect(chosen()).toEqual(['English', 'en']);
  });
});
