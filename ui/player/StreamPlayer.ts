// The playback engine behind the player screen: picks the playback path, drives hls.js
// with the streaming mode's settings, reports start-up progress, health, events, levels
// and tracks. Recovery lives in PlaybackRecovery, which acts on this class's state only
// through the RecoveryHost it is given.
import Hls from 'hls.js';
import { redactCredentials } from '../platform/redact';
import { saveBandwidthEstimate } from './bandwidth';
import { patchAddSourceBuffer } from './codecs';
import { bufferAheadSeconds, diagnosticsReport, progressDetail } from './diagnostics';
import { mediaErrorText } from './errors';
import { buildHlsConfig } from './hlsConfig';
import {
  NO_CHOICE,
  type TrackChoice,
  entryOf,
  keepChoice,
  keepLanguage,
  keptQualityLevels,
  mergeTracks,
  preferenceConfig,
  selectAudio,
  selectSubtitles,
  trackKey,
} from './tracks';
import { releaseElement } from './mediaElement';
import { watchSplices } from './spliceCrossing';
import { isDesktopShell } from '../platform/shell/invoke';
import { mediaPipelineOpened } from './warmup';
import {
  type PlaybackSettings,
  loadPlaybackSettings,
  savePlaybackSettings,
  subscribePlaybackSettings,
} from './playbackSettings';
import {
  type LoadState,
  PlaybackRecovery,
  type ProgressUpdate,
  RECOVERY_TIMINGS,
  type RecoveryHost,
  type RecoveryTimings,
  newLoadState,
} from './recovery';
import {
  INITIAL_LOAD_PROGRESS,
  MAX_PLAYER_EVENTS,
  type PlayerEventLevel,
  type PlayerStatus,
  type StreamPlayerState,
  initialHealth,
} from './types';

export const HEALTH_POLL_MS = 1000;
/**
 * URL changes closer together than this (a held channel key repeats every 30-40 ms) load
 * only once they stop: each load torn down in its first moments is another chance for
 * WebKitGTK's pipeline to be stopped from the page's thread while its video sink waits on
 * that thread for a first frame, which froze the page about once in a thousand such zaps.
 */
export const ZAP_SETTLE_MS = 200;

/** The parts of the hls.js class the engine uses; tests hand in a fake. */
export interface HlsClass {
  new (config: Record<string, unknown>): Hls;
  isSupported(): boolean;
}

export interface StreamPlayerOptions {
  getVideo: () => HTMLVideoElement | null;
  Hls?: HlsClass;
  /** Shorter recovery waits (tests). */
  timings?: Partial<RecoveryTimings>;
  /** Laid over the streaming mode's hls.js settings (tests shorten hls.js's own retries). */
  hlsConfig?: Record<string, unknown>;
}

const E = Hls.Events;

// A new stream starts with no tracks or levels and the automatic choice of each.
const NO_TRACKS = {
  audioTracks: [],
  subtitleTracks: [],
  qualityLevels: [],
  currentAudioTrack: 0,
  currentSubtitleTrack: -1,
  currentQualityLevel: -1,
} satisfies Partial<StreamPlayerState>;

type LibraryTrack = { name?: string; lang?: string };

/**
 * The audio and subtitle lists with their current entries: every group's tracks, merged by
 * language and name (see tracks.ts); where the library's lists are still empty, the
 * manifest's (when given) stand in.
 */
function trackLists(
  hls: Hls,
  manifest?: { audioTracks?: readonly LibraryTrack[]; subtitleTracks?: readonly LibraryTrack[] },
): Pick<StreamPlayerState, 'audioTracks' | 'subtitleTracks' | 'currentAudioTrack' | 'currentSubtitleTrack'> {
  const all = (library: readonly LibraryTrack[] | undefined, group: readonly LibraryTrack[] | undefined) =>
    library?.length ? library : group?.length ? group : undefined;
  const audioTracks = mergeTracks(all(hls.allAudioTracks, hls.audioTracks) ?? manifest?.audioTracks ?? []);
  const subtitleTracks = mergeTracks(all(hls.allSubtitleTracks, hls.subtitleTracks) ?? manifest?.subtitleTracks ?? []);
  const audio = entryOf(audioTracks, hls.audioTrack >= 0 ? hls.audioTracks?.[hls.audioTrack] : undefined);
  return {
    audioTracks,
    subtitleTracks,
    // (0 until the library has picked one: the default, which it then announces.)
    currentAudioTrack: Math.max(0, audio),
    currentSubtitleTrack: entryOf(
      subtitleTracks,
      hls.subtitleTrack >= 0 ? hls.subtitleTracks?.[hls.subtitleTrack] : undefined,
    ),
  };
}

/** A load's first step, before hls.js or the element has said anything. */
const connecting = (mode: PlaybackSettings['streamingMode']) => ({
  ...INITIAL_LOAD_PROGRESS,
  phase: 'connecting' as const,
  percent: 5,
  label: 'Connecting to stream',
  detail: mode,
  updatedAt: Date.now(),
});

const loadKeyOf = (url: string, s: PlaybackSettings) =>
  `${url}|${s.streamingMode}|${s.preferStability ? 'true' : 'false'}`;

export class StreamPlayer {
  readonly hlsRef: { current: Hls | null } = { current: null };
  private readonly getVideo: () => HTMLVideoElement | null;
  private readonly HlsImpl: HlsClass;
  private readonly hlsOverrides: Record<string, unknown>;
  private readonly listeners = new Set<() => void>();
  private readonly recovery: PlaybackRecovery;
  private state: StreamPlayerState;
  private settings: PlaybackSettings;
  private url: string | null = null;
  private unsubscribeSettings: (() => void) | null = null;
  private cleanupLoad: (() => void) | null = null;
  /** The URL the running load plays, and when the URL last changed. */
  private loadedUrl: string | null = null;
  private urlChangedAt = -Infinity;
  private settling: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;
  private loadKey: string | null = null;
  private eventId = 0;
  private load: LoadState = newLoadState(0);
  /** The viewer's track choices, kept across every reload of the stream they were made for. */
  private choice: TrackChoice = NO_CHOICE;
  private choiceUrl: string | null = null;
  /** The splices crossed by a new load still in the live window, for the current load key (see spliceCrossing). */
  private splicesReloaded = new Set<number>();

  constructor(options: StreamPlayerOptions) {
    this.getVideo = options.getVideo;
    this.HlsImpl = options.Hls ?? (Hls as unknown as HlsClass);
    this.hlsOverrides = options.hlsConfig ?? {};
    this.settings = loadPlaybackSettings();
    this.state = {
      playbackSettings: this.settings,
      isLoading: false,
      loadProgress: INITIAL_LOAD_PROGRESS,
      isBuffering: false,
      error: null,
      status: 'idle',
      ...NO_TRACKS,
      health: initialHealth(this.settings.streamingMode),
      events: [],
    };
    this.recovery = new PlaybackRecovery(this.recoveryHost(), { ...RECOVERY_TIMINGS, ...options.timings });
    this.revive();
  }

  // ------------------------------------------------------------------ outside API

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getState = (): StreamPlayerState => this.state;

  /** Hands the engine the stream URL; a new URL (or a revived engine) loads it. */
  setUrl = (url: string): void => {
    this.stopSettling();
    this.url = url;
    // (Back to the playing one before a held key's load came: nothing to load.)
    if (url === this.loadedUrl && this.cleanupLoad) return;
    const now = Date.now();
    const rapid = this.cleanupLoad !== null && now - this.urlChangedAt < ZAP_SETTLE_MS;
    this.urlChangedAt = now;
    if (!rapid) return this.runLoad();
    // The channel playing goes on under the loading card until the new one loads.
    this.set({ isLoading: true, loadProgress: connecting(this.settings.streamingMode) });
    this.setStatus('loading');
    this.settling = setTimeout(() => {
      this.settling = null;
      this.runLoad();
    }, ZAP_SETTLE_MS);
  };

  private stopSettling(): void {
    if (this.settling !== null) clearTimeout(this.settling);
    this.settling = null;
  }

  /** Starts following the playback preferences again after destroy() (React's strict mode remounts). */
  revive(): void {
    if (this.unsubscribeSettings) return;
    this.unsubscribeSettings = subscribePlaybackSettings((next) => this.applySettings(next));
  }

  destroy(): void {
    this.stopSettling();
    this.unsubscribeSettings?.();
    this.unsubscribeSettings = null;
    this.generation++;
    this.cleanupLoad?.();
    this.cleanupLoad = null;
  }

  updatePlaybackSettings = (partial: Partial<PlaybackSettings>): void => {
    // The save announces itself; our own subscription applies it.
    savePlaybackSettings({ ...this.settings, ...partial });
  };

  /** Chooses an entry of the audio list, in whatever group it is; the choice outlives reloads of the stream. */
  setAudioTrack = (id: number): void => {
    const hls = this.hlsRef.current;
    const track = this.state.audioTracks[id];
    if (!hls || !track) return;
    this.choice = { ...this.choice, audio: trackKey(track) };
    selectAudio(hls, this.choice.audio!);
    this.set({ currentAudioTrack: id });
  };

  /** The same for subtitles; -1 turns them off. */
  setSubtitleTrack = (id: number): void => {
    const hls = this.hlsRef.current;
    const track = this.state.subtitleTracks[id];
    if (!hls || (id !== -1 && !track)) return;
    this.choice = { ...this.choice, subtitles: track ? trackKey(track) : 'off' };
    const audio = selectSubtitles(hls, this.choice.subtitles!);
    if (audio) this.choice = { ...this.choice, audio };
    this.set({ currentSubtitleTrack: track ? id : -1 });
  };

  setQualityLevel = (level: number): void => {
    const hls = this.hlsRef.current;
    if (!hls) return;
    hls.currentLevel = level;
    this.load.manualLevel = level >= 0;
    if (level === -1) hls.autoLevelCapping = -1;
    this.load.rememberedLevel = level;
    this.set({ currentQualityLevel: level });
    this.log('info', level === -1 ? 'Quality set to Auto' : `Quality set to level ${level}`);
  };

  retry = (): void => this.recovery.retry();

  diagnosticsText = (channelName: string): string =>
    diagnosticsReport(channelName, this.url ?? '', this.state.health, this.state.events);

  /** Automatic rebuilds made for the current load key. */
  get rebuildCount(): number {
    return this.recovery.rebuildCount;
  }

  // ------------------------------------------------------------------ state

  /** Recovery's view of this engine: what it reads and the few things it may do. */
  private recoveryHost(): RecoveryHost {
    const player = this;
    return {
      get load() {
        return player.load;
      },
      get hls() {
        return player.hlsRef.current;
      },
      get video() {
        return player.getVideo();
      },
      get streamUrl() {
        return player.url ?? '';
      },
      get status() {
        return player.state.status;
      },
      get settings() {
        return player.settings;
      },
      get progressPercent() {
        return player.state.loadProgress.percent;
      },
      setStatus: (status) => this.setStatus(status),
      patchHealth: (partial) => this.patchHealth(partial),
      showQuality: (level) => this.set({ currentQualityLevel: level }),
      log: (level, message, detail) => this.log(level, message, detail),
      progress: (update) => this.progress(update),
      fail: (text, destroyHls) => this.fail(text, destroyHls),
      schedule: (ms, action) => this.schedule(ms, action),
      reload: () => this.reload(),
    };
  }

  private set(partial: Partial<StreamPlayerState>): void {
    const next = { ...this.state, ...partial };
    next.isBuffering = next.status === 'buffering' && !next.isLoading && next.error === null;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  private setStatus(status: PlayerStatus): void {
    this.set({ status, health: { ...this.state.health, status } });
  }

  private patchHealth(partial: Partial<StreamPlayerState['health']>): void {
    this.set({ health: { ...this.state.health, ...partial } });
  }

  /** Every detail may quote a URL: it is redacted once, here. */
  private log(level: PlayerEventLevel, message: string, detail?: string): void {
    const event = {
      id: ++this.eventId,
      at: Date.now(),
      level,
      message,
      ...(detail ? { detail: redactCredentials(detail) } : {}),
    };
    this.set({ events: [event, ...this.state.events].slice(0, MAX_PLAYER_EVENTS) });
  }

  /** Ends the load in an error the user sees; the caller decides what happens to hls.js. */
  private fail(text: string, destroyHls: boolean): void {
    if (destroyHls) this.destroyHls();
    this.set({ error: text, isLoading: false });
    this.setStatus('error');
  }

  /** Destroys hls.js, the element let go of its stream first (see mediaElement). */
  private destroyHls(video = this.getVideo()): void {
    const hls = this.hlsRef.current;
    this.hlsRef.current = null;
    if (!hls) return;
    if (video) releaseElement(video);
    hls.destroy();
  }

  /** A timer of the current load: cleared at its clean-up and mute once another load runs. */
  private schedule(ms: number, action: () => void): void {
    const load = this.load;
    const handle = setTimeout(() => {
      load.timers.delete(handle);
      if (load.generation === this.generation) action();
    }, ms);
    load.timers.add(handle);
  }

  private progress(update: ProgressUpdate): void {
    const old = this.state.loadProgress;
    const bufferedSeconds = update.bufferedSeconds ?? bufferAheadSeconds(this.getVideo());
    const { loadedBytes, fragmentsLoaded } = this.load;
    this.set({
      loadProgress: {
        phase: update.phase,
        percent: Math.min(100, Math.round(Math.max(old.percent, update.percent))),
        label: update.label,
        detail: update.detail ?? progressDetail(loadedBytes, fragmentsLoaded, bufferedSeconds),
        loadedBytes,
        fragmentsLoaded,
        bufferedSeconds,
        updatedAt: Date.now(),
      },
    });
  }

  /**
   * A new load with the same key, run from a timer of this load rather than inside the
   * hls.js event that asked for it: the load destroys the instance that is still dispatching.
   */
  private reload(): void {
    this.schedule(0, () => this.runLoad());
  }

  private saveBandwidth(): void {
    const hls = this.hlsRef.current;
    if (hls) saveBandwidthEstimate(this.loadedUrl ?? '', hls.bandwidthEstimate);
  }

  // ------------------------------------------------------------------ loading

  private applySettings(next: PlaybackSettings): void {
    const before = this.settings;
    this.settings = next;
    this.set({ playbackSettings: next });
    const reload = next.streamingMode !== before.streamingMode || next.preferStability !== before.preferStability;
    if (reload && this.url !== null && this.unsubscribeSettings) this.runLoad();
  }

  private runLoad(): void {
    this.stopSettling();
    this.cleanupLoad?.();
    this.cleanupLoad = null;
    const generation = ++this.generation;
    const video = this.getVideo();
    const url = this.url;
    this.loadedUrl = url;
    if (!video || url === null) return;

    if (url !== this.choiceUrl) {
      this.choiceUrl = url;
      this.choice = NO_CHOICE;
    }
    const key = loadKeyOf(url, this.settings);
    const keyChanged = key !== this.loadKey;
    if (keyChanged) {
      this.loadKey = key;
      this.recovery.newLoadKey();
      this.splicesReloaded = new Set();
      this.set({ events: [] });
    }

    const unpatch = patchAddSourceBuffer((requested, remapped) =>
      this.log('recovery', 'Remapped audio SourceBuffer codec', `${requested} -> ${remapped}`),
    );
    this.destroyHls();
    const load = newLoadState(generation);
    this.load = load;
    const mode = this.settings.streamingMode;

    this.set({
      status: 'loading',
      isLoading: true,
      error: null,
      loadProgress: connecting(mode),
      ...NO_TRACKS,
      health: initialHealth(mode, 'loading'),
    });
    this.log('info', 'Loading stream', keyChanged ? mode : 'recovery reload');

    const removeElementListeners = this.attachElement(video);
    this.recovery.startWatchdog();
    mediaPipelineOpened();

    if (url.includes('.m3u8') && this.HlsImpl.isSupported()) {
      const hls = new this.HlsImpl({
        ...buildHlsConfig(this.settings, url),
        ...preferenceConfig(this.choice),
        ...this.hlsOverrides,
      });
      this.hlsRef.current = hls;
      keepLanguage(hls);
      this.attachHls(hls);
      hls.loadSource(url);
      hls.attachMedia(video);
    } else if (url.includes('.m3u8') && video.canPlayType('application/vnd.apple.mpegurl') !== '') {
      video.src = url;
      video.play()?.catch(() => {});
    } else if (url.includes('.m3u8')) {
      this.fail('HLS not supported in this browser', false);
    } else {
      video.src = url;
      video.play()?.catch(() => {});
    }

    const poll = setInterval(() => this.pollHealth(), HEALTH_POLL_MS);

    this.cleanupLoad = () => {
      for (const handle of load.timers) clearTimeout(handle);
      load.timers.clear();
      clearInterval(poll);
      removeElementListeners();
      unpatch();
      if (this.hlsRef.current) this.destroyHls(video);
      else releaseElement(video);
    };
  }

  private attachElement(video: HTMLVideoElement): () => void {
    const handlers: Array<[string, () => void]> = [
      ['loadstart', () => this.progress({ phase: 'connecting', percent: 8, label: 'Opening stream' })],
      [
        'progress',
        () => {
          const buffered = bufferAheadSeconds(video);
          this.progress({
            phase: 'buffering',
            percent: Math.min(94, 62 + 8 * buffered),
            label: 'Buffering video',
            bufferedSeconds: buffered,
          });
        },
      ],
      [
        'canplay',
        () => {
          if (this.state.status === 'loading')
            this.progress({ phase: 'ready', percent: 95, label: 'Starting playback' });
        },
      ],
      ['waiting', () => this.recovery.handleWaiting('video waiting')],
      ['stalled', () => this.recovery.handleWaiting('video stalled')],
      ['playing', () => this.onPlaying()],
      [
        'error',
        () => {
          const text = mediaErrorText(video.error);
          this.set({ error: text, isLoading: false });
          this.setStatus('error');
          this.patchHealth({ lastError: text });
          this.log('error', 'Video element error', text);
        },
      ],
    ];
    for (const [name, handler] of handlers) video.addEventListener(name, handler);
    return () => {
      for (const [name, handler] of handlers) video.removeEventListener(name, handler);
    };
  }

  private onPlaying(): void {
    const hls = this.hlsRef.current;
    const load = this.load;
    if (hls) {
      this.saveBandwidth();
      if (!load.startupCapReleased) {
        load.startupCapReleased = true;
        hls.startLevel = -1;
        this.log('info', 'Released startup quality cap', 'playback started');
      }
    }
    const startup = Date.now() - load.startedAt;
    load.lastPlayingAt = Date.now();
    load.stallStartedAt = null;
    this.recovery.stopWatchdog();
    this.recovery.playing();
    this.set({ isLoading: false, error: null });
    if (this.state.status !== 'error') this.setStatus('playing');
    if (this.state.health.startupMs === null) this.patchHealth({ startupMs: startup });
    this.progress({ phase: 'ready', percent: 100, label: 'Playing', detail: `${startup}ms startup` });
    this.log('info', 'Playback started', `${startup}ms`);
  }

  private attachHls(hls: Hls): void {
    const load = this.load;
    // (In the shell only: see spliceCrossing.)
    const crossSplice = isDesktopShell()
      ? watchSplices(
          hls,
          {
            video: () => this.getVideo(),
            schedule: (ms, action) => this.schedule(ms, action),
            recovered: (detail) => this.log('recovery', 'Reloading the stream past a splice', detail),
            reload: () => this.reload(),
          },
          this.splicesReloaded,
        )
      : null;
    hls.on(E.MANIFEST_LOADING, () => {
      this.recovery.playlistRequested();
      this.progress({ phase: 'playlist', percent: 12, label: 'Requesting playlist' });
    });
    hls.on(E.LEVEL_LOADING, () => this.recovery.levelRequested());
    hls.on(E.MANIFEST_LOADED, (_e, data) => {
      load.loadedBytes += data.stats?.loaded ?? 0;
      const declared = new Set<string>();
      for (const level of data.levels ?? []) {
        for (const codec of [level.videoCodec, level.audioCodec]) if (codec) declared.add(codec);
      }
      load.declaredCodecs = [...declared];
      this.progress({ phase: 'playlist', percent: 25, label: 'Playlist loaded' });
    });
    hls.on(E.LEVEL_LOADED, (_e, data) => {
      crossSplice?.window(data.details?.fragments[0]);
      load.loadedBytes += data.stats?.loaded ?? 0;
      this.recovery.answered('level');
      this.progress({ phase: 'playlist', percent: 35, label: 'Live playlist loaded' });
    });
    hls.on(E.MANIFEST_PARSED, (_e, data) => {
      const auto = hls.autoLevelEnabled;
      const level = auto ? -1 : hls.currentLevel;
      load.rememberedLevel = level;
      const count = data.levels?.length ?? hls.levels.length;
      // hls.js fills its own track lists only after this event (AUDIO_TRACKS_UPDATED and
      // SUBTITLE_TRACKS_UPDATED follow): until then the event's lists stand in.
      this.set({
        error: null,
        ...trackLists(hls, data),
        qualityLevels: keptQualityLevels(hls),
        currentQualityLevel: level,
      });
      this.progress({ phase: 'segments', percent: 40, label: 'Preparing decoder' });
      this.log('info', 'Manifest parsed', `${count} ${count === 1 ? 'level' : 'levels'}`);
      this.getVideo()
        ?.play()
        ?.catch(() => {});
    });
    hls.on(E.FRAG_LOADING, (_e, data) => {
      crossSplice?.loading(data.frag);
      this.progress({ phase: 'segments', percent: 55, label: 'Downloading video segment' });
    });
    hls.on(E.BUFFER_APPENDING, () => this.progress({ phase: 'buffering', percent: 72, label: 'Buffering video' }));
    hls.on(E.BUFFER_APPENDED, (_e, data) => {
      if (data.frag) crossSplice?.appended(data.frag);
    });
    hls.on(E.BUFFER_FLUSHING, () => crossSplice?.flushing());
    hls.on(E.FRAG_LOADED, (_e, data) => {
      load.loadedBytes += data.payload?.byteLength ?? data.frag?.stats?.loaded ?? 0;
      load.fragmentsLoaded += 1;
      load.networkStreak = 0;
      this.recovery.answered('segment');
      this.saveBandwidth();
      const buffered = bufferAheadSeconds(this.getVideo());
      this.progress({
        phase: 'buffering',
        percent: Math.min(94, 58 + 12 * load.fragmentsLoaded + Math.min(20, 5 * buffered)),
        label: load.fragmentsLoaded === 1 ? 'First segment loaded' : 'Building buffer',
        bufferedSeconds: buffered,
      });
      if (this.state.status !== 'error') this.set({ error: null });
    });
    hls.on(E.FRAG_BUFFERED, () => this.saveBandwidth());
    hls.on(E.LEVEL_SWITCHED, () => {
      const level = hls.autoLevelEnabled ? -1 : hls.currentLevel;
      load.rememberedLevel = level;
      this.set({ currentQualityLevel: level });
    });
    // The track lists follow the library: the lists arrive after the manifest, change with
    // the level's rendition group, and a switch (ours or the library's) moves the current one.
    const followTracks = () => this.set({ ...trackLists(hls), qualityLevels: keptQualityLevels(hls) });
    // A new group (the first level, or a variant the library moved to) may lack the chosen
    // track's language: once the library has picked in it, the choice is put back, which
    // moves to a variant that has it.
    const newGroup = () => {
      followTracks();
      this.schedule(0, () => {
        if (this.hlsRef.current === hls) keepChoice(hls, this.choice);
      });
    };
    hls.on(E.AUDIO_TRACKS_UPDATED, newGroup);
    hls.on(E.SUBTITLE_TRACKS_UPDATED, newGroup);
    hls.on(E.AUDIO_TRACK_SWITCHED, followTracks);
    hls.on(E.SUBTITLE_TRACK_SWITCH, followTracks);
    hls.on(E.BUFFER_CODECS, (_e, data) => {
      crossSplice?.codecs(data.audio?.initSegment);
      this.recovery.onBufferCodecs(data);
    });
    hls.on(E.ERROR, (_e, data) => this.recovery.onHlsError(hls, data));
  }

  private pollHealth(): void {
    const hls = this.hlsRef.current;
    const finiteOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
    const load = this.load;
    this.patchHealth({
      status: this.state.status,
      mode: this.settings.streamingMode,
      bufferSeconds: bufferAheadSeconds(this.getVideo()),
      liveLatencySeconds: hls ? finiteOrNull(hls.latency) : null,
      targetLatencySeconds: hls ? finiteOrNull(hls.targetLatency) : null,
      currentLevel: hls ? hls.currentLevel : load.rememberedLevel,
      autoLevelCapping: hls ? hls.autoLevelCapping : -1,
      bandwidthEstimate: hls ? hls.bandwidthEstimate : null,
      stallCount: load.stallCount,
      recoveryCount: load.recoveryCount,
      retryCount: load.retryCount,
      updatedAt: Date.now(),
    });
  }
}
