// How the stream player answers trouble: stalls, fatal network and media errors, codec
// fallbacks, a start-up that never plays, rebuilds and the point where it gives up.
import Hls, { type BufferCodecsData, type ErrorData } from 'hls.js';
import { aacFallbackCodec, aacRemapText, isHevcSupported } from './codecs';
import { codecsOf, summarizeHlsError, unplayableCodecText } from './errors';
import { recoverMediaError } from './mediaElement';
import { bodyTooLarge } from './NativeHttpLoader';
import type { PlaybackSettings } from './playbackSettings';
import type { LoadPhase, PlaybackHealth, PlayerEventLevel, PlayerStatus } from './types';

export const WAITING_GRACE_MS = 1500;
export const STALL_RESTART_LOAD_MS = 5000;
export const STALL_REBUILD_MS = 15000;
export const MAX_AUTO_REBUILDS = 3;
/** A load that has not played this long after its start is rebuilt. */
export const STARTUP_WATCHDOG_MS = 30_000;
export const NETWORK_RETRY_DELAYS_MS = [1000, 2000, 4000];
/**
 * Playing this long without a stall or a fatal error puts the ladder back to its first step:
 * trouble an evening later is new trouble, not the fourth attempt at the old one.
 */
export const HEALTHY_PLAYBACK_MS = 5 * 60_000;

/** The waits of the recovery ladder; tests shorten them. */
export interface RecoveryTimings {
  startupWatchdogMs: number;
  networkRetryDelaysMs: readonly number[];
}

export const RECOVERY_TIMINGS: RecoveryTimings = {
  startupWatchdogMs: STARTUP_WATCHDOG_MS,
  networkRetryDelaysMs: NETWORK_RETRY_DELAYS_MS,
};

export const STREAM_UNAVAILABLE = 'Stream unavailable - check your connection';
export const GAVE_UP = 'Playback failed after multiple recovery attempts';

const D = Hls.ErrorDetails;
const T = Hls.ErrorTypes;

/** State that lives for one load; a rebuild or a retry starts afresh. */
export interface LoadState {
  generation: number;
  startedAt: number;
  stallStartedAt: number | null;
  networkStreak: number;
  mediaStep: number;
  manualLevel: boolean;
  stallCount: number;
  recoveryCount: number;
  retryCount: number;
  rememberedLevel: number;
  loadedBytes: number;
  fragmentsLoaded: number;
  startupCapReleased: boolean;
  lastPlayingAt: number | null;
  timers: Set<ReturnType<typeof setTimeout>>;
  /** The running start-up limit (a later one replaces it), or null once stopped. */
  watchdog: number | null;
  /** The start-up limit passed while a playlist was awaited. */
  watchdogDeferred: boolean;
  /**
   * A playlist request or a network retry is outstanding: the first playlists have not
   * answered yet, or a fatal network error scheduled a retry and nothing has answered since.
   */
  awaitingPlaylist: boolean;
  /** Raised by every playlist request, network error and retry: shows the ladder moving. */
  playlistActivity: number;
  /** A media playlist has answered in this load (its live reloads no longer count as waits). */
  levelLoaded: boolean;
  /** Codecs the master playlist declares, for the unplayable-codec text. */
  declaredCodecs: string[];
}

export interface ProgressUpdate {
  phase: LoadPhase;
  percent: number;
  label: string;
  detail?: string;
  bufferedSeconds?: number;
}

/** What recovery sees of the stream player and may ask of it; the player's state stays its own. */
export interface RecoveryHost {
  /** The current load; recovery keeps its per-load counters in it. */
  readonly load: LoadState;
  /** The live hls.js instance, or null. */
  readonly hls: Hls | null;
  readonly video: HTMLVideoElement | null;
  readonly streamUrl: string;
  readonly status: PlayerStatus;
  readonly settings: PlaybackSettings;
  /** The start-up bar's percentage now. */
  readonly progressPercent: number;
  setStatus(status: PlayerStatus): void;
  patchHealth(partial: Partial<PlaybackHealth>): void;
  /** The quality the controls show as current (-1 is Auto). */
  showQuality(level: number): void;
  /** Adds to the event log; details are redacted there. */
  log(level: PlayerEventLevel, message: string, detail?: string): void;
  progress(update: ProgressUpdate): void;
  /** Ends the load in an error the user sees, destroying hls.js when asked. */
  fail(text: string, destroyHls: boolean): void;
  /** A timer of the current load: cleared at its clean-up and mute once another load runs. */
  schedule(ms: number, action: () => void): void;
  /** Starts a new load with the same key. */
  reload(): void;
}

export function newLoadState(generation: number): LoadState {
  return {
    generation,
    startedAt: Date.now(),
    stallStartedAt: null,
    networkStreak: 0,
    mediaStep: 0,
    manualLevel: false,
    stallCount: 0,
    recoveryCount: 0,
    retryCount: 0,
    rememberedLevel: -1,
    loadedBytes: 0,
    fragmentsLoaded: 0,
    startupCapReleased: false,
    lastPlayingAt: null,
    timers: new Set(),
    watchdog: null,
    watchdogDeferred: false,
    awaitingPlaylist: false,
    playlistActivity: 0,
    levelLoaded: false,
    declaredCodecs: [],
  };
}

export class PlaybackRecovery {
  /** Numbers the start-up limits, so that a restarted one silences the one before. */
  private watchdogs = 0;
  /** Automatic rebuilds made for the current load key. */
  private rebuilds = 0;
  /** Numbers the stretches of healthy playback; trouble ends the one running. */
  private healthyStretch = 0;

  constructor(
    private readonly player: RecoveryHost,
    private readonly timings: RecoveryTimings = RECOVERY_TIMINGS,
  ) {}

  get rebuildCount(): number {
    return this.rebuilds;
  }

  /** Another stream, mode or stability choice: it gets its own automatic rebuilds. */
  newLoadKey(): void {
    this.rebuilds = 0;
  }

  /** The user's retry: a rebuild that does not count, with the automatic ones allowed again. */
  retry(): void {
    this.rebuilds = 0;
    this.rebuildPlayer('Manual retry', true);
  }

  /** A `playing` event: a stretch of healthy playback starts (or goes on). */
  playing(): void {
    const id = ++this.healthyStretch;
    const load = this.player.load;
    this.player.schedule(HEALTHY_PLAYBACK_MS, () => {
      if (id !== this.healthyStretch || this.player.status !== 'playing') return;
      this.rebuilds = 0;
      load.mediaStep = 0;
    });
  }

  private trouble(): void {
    this.healthyStretch++;
  }

  private noteRecovery(message: string): void {
    const load = this.player.load;
    load.recoveryCount += 1;
    this.player.patchHealth({ recoveryCount: load.recoveryCount });
    this.player.log('recovery', message);
  }

  /**
   * Without a `playing` within its limit, segments that keep failing non-fatally would spin
   * forever. Playlist trouble is not that case: hls.js's own retries and the network ladder
   * end it themselves (in "Stream unavailable"), and a rebuild would only start the ladder
   * over. So while a playlist is awaited and the ladder moves, the limit waits; it counts
   * afresh from the playlist's answer. A ladder that stops moving (a retry that asked for
   * nothing) is caught one period later.
   */
  startWatchdog(): void {
    const load = this.player.load;
    load.watchdog = ++this.watchdogs;
    load.watchdogDeferred = false;
    this.armWatchdog(load, load.watchdog, load.playlistActivity);
  }

  private armWatchdog(load: LoadState, id: number, activitySeen: number): void {
    this.player.schedule(this.timings.startupWatchdogMs, () => {
      if (load.watchdog !== id || load.lastPlayingAt !== null || this.player.status === 'error') return;
      if (load.awaitingPlaylist && load.playlistActivity !== activitySeen) {
        load.watchdogDeferred = true;
        this.armWatchdog(load, id, load.playlistActivity);
        return;
      }
      this.rebuildPlayer(`No playback within ${this.timings.startupWatchdogMs / 1000} s of load start`, false);
    });
  }

  stopWatchdog(): void {
    this.player.load.watchdog = null;
  }

  /** The manifest is requested (at the start and at each retry of the ladder). */
  playlistRequested(): void {
    const load = this.player.load;
    load.awaitingPlaylist = true;
    load.playlistActivity += 1;
  }

  /** A media playlist is requested: a wait until the first one answers, and on the ladder. */
  levelRequested(): void {
    const load = this.player.load;
    if (!load.levelLoaded) load.awaitingPlaylist = true;
    if (load.awaitingPlaylist) load.playlistActivity += 1;
  }

  /** A media playlist or a segment answered: nothing is awaited any more. */
  answered(what: 'level' | 'segment'): void {
    const load = this.player.load;
    if (what === 'level') load.levelLoaded = true;
    if (!load.awaitingPlaylist) return;
    load.awaitingPlaylist = false;
    if (load.watchdogDeferred && load.watchdog !== null) this.startWatchdog();
  }

  handleWaiting(detail: string): void {
    const player = this.player;
    const load = player.load;
    const sincePlaying = load.lastPlayingAt === null ? null : Date.now() - load.lastPlayingAt;
    if (sincePlaying !== null && sincePlaying >= WAITING_GRACE_MS) {
      this.handleStall(detail);
      return;
    }
    // Before the first frame a wait is part of the start-up: the label changes, the bar does not jump.
    const percent = sincePlaying === null ? player.progressPercent : 96;
    player.progress({ phase: 'buffering', percent, label: 'Buffering video' });
    player.schedule(WAITING_GRACE_MS - (sincePlaying ?? 0), () => {
      const video = player.video;
      if (player.status === 'playing' && video && video.readyState < 3) this.handleStall(detail);
    });
  }

  private handleStall(detail: string): void {
    const player = this.player;
    const status = player.status;
    if (status === 'loading' || status === 'error') return;
    const load = player.load;
    if (load.stallStartedAt !== null) {
      player.setStatus('buffering');
      return;
    }
    const startedAt = Date.now();
    this.trouble();
    load.stallStartedAt = startedAt;
    load.stallCount += 1;
    player.patchHealth({ stallCount: load.stallCount });
    player.log('warning', 'Playback stalled', detail);
    if (load.stallCount >= 2) this.stepDownQuality(detail);
    player.setStatus('buffering');

    const same = () => load.stallStartedAt === startedAt && player.status === 'buffering';
    player.schedule(STALL_RESTART_LOAD_MS, () => {
      const hls = player.hls;
      if (!same() || !hls) return;
      this.noteRecovery('Restarting HLS loading after stall');
      hls.startLoad();
    });
    player.schedule(STALL_REBUILD_MS, () => {
      if (same()) this.rebuildPlayer('Long playback stall', false);
    });
  }

  private stepDownQuality(detail: string): void {
    const player = this.player;
    const hls = player.hls;
    if (!player.settings.preferStability || !hls || hls.levels.length <= 1) return;
    const load = player.load;
    if (!hls.autoLevelEnabled && load.manualLevel) {
      hls.currentLevel = -1;
      load.manualLevel = false;
      load.rememberedLevel = -1;
      player.showQuality(-1);
      player.log('recovery', 'Returned quality to Auto', detail);
      return;
    }
    const cap = hls.autoLevelCapping >= 0 ? hls.autoLevelCapping : hls.levels.length - 1;
    const reference = hls.currentLevel >= 0 ? hls.currentLevel : cap;
    const next = Math.max(0, Math.min(cap, reference) - 1);
    if (next < cap) {
      hls.autoLevelCapping = next;
      player.log('recovery', `Temporarily capped Auto quality at level ${next}`, detail);
    }
  }

  onBufferCodecs(data: BufferCodecsData): void {
    const track = data.audio;
    if (!track) return;
    const fallback = aacFallbackCodec(track.codec);
    if (fallback === undefined) return;
    const old = track.codec;
    console.warn(`[HLS] Unsupported audio codec "${old}", remapping to ${fallback}`);
    this.player.log('recovery', 'Remapped audio codec', `${old} -> ${fallback}`);
    track.codec = fallback;
    track.levelCodec = fallback;
    track.metadata = { ...track.metadata, channelCount: track.metadata?.channelCount ?? 2 };
  }

  onHlsError(hls: Hls, data: ErrorData): void {
    const player = this.player;
    if (player.hls !== hls) return;
    const summary = summarizeHlsError(data);
    player.patchHealth({ lastError: summary });
    if (data.type === T.NETWORK_ERROR) player.load.playlistActivity += 1;

    // A body past its cap comes again at every try: hls.js stops loading and the network
    // ladder paces the tries (and ends them), as for a fatal network error.
    const tooLarge = data.type === T.NETWORK_ERROR && bodyTooLarge(data);
    if (data.fatal !== true && !tooLarge) {
      if (data.details === D.BUFFER_STALLED_ERROR || data.details === D.BUFFER_NUDGE_ON_STALL)
        this.handleStall(summary);
      else if (data.details === D.BUFFER_SEEK_OVER_HOLE) player.log('recovery', 'Skipped buffer gap', summary);
      else player.log('warning', 'HLS warning', summary);
      return;
    }
    this.trouble();
    player.log('error', 'HLS fatal error', summary);
    if (data.type === T.MEDIA_ERROR) this.mediaError(hls, data);
    else if (data.type === T.NETWORK_ERROR) {
      if (tooLarge) hls.stopLoad();
      this.networkError(hls);
    } else this.rebuildPlayer(summary, false);
  }

  private networkError(hls: Hls): void {
    const player = this.player;
    const load = player.load;
    load.networkStreak += 1;
    load.retryCount += 1;
    player.patchHealth({ retryCount: load.retryCount });
    const delays = this.timings.networkRetryDelaysMs;
    if (load.networkStreak > delays.length) {
      player.fail(STREAM_UNAVAILABLE, false);
      return;
    }
    // Until something answers, the retry and the request it makes are awaited.
    load.awaitingPlaylist = true;
    const delay = delays[load.networkStreak - 1];
    player.log('recovery', 'Retrying stream load', `${delay}ms`);
    player.schedule(delay, () => {
      if (player.hls !== hls) return;
      load.playlistActivity += 1;
      // Before any level is known startLoad() does nothing: only a new loadSource asks for
      // the playlist again.
      if (hls.levels.length === 0) hls.loadSource(player.streamUrl);
      else hls.startLoad();
    });
  }

  private mediaError(hls: Hls, data: ErrorData): void {
    const player = this.player;
    const load = player.load;
    const codec = data.details === D.BUFFER_ADD_CODEC_ERROR;
    const remap = codec ? aacRemapText(data) : undefined;
    if (codec && remap !== undefined && load.mediaStep < 2) {
      load.mediaStep += 1;
      this.noteRecovery('Recovering audio codec fallback');
      player.log('recovery', 'Retrying with AAC-LC SourceBuffer', remap);
      recoverMediaError(hls, player.video);
    } else if (codec && load.mediaStep === 0) {
      load.mediaStep = 1;
      this.noteRecovery('Recovering codec buffer error');
      recoverMediaError(hls, player.video);
    } else if (codec && data.sourceBufferName === 'audio' && load.mediaStep === 1) {
      load.mediaStep = 2;
      this.noteRecovery('Recovering codec buffer error with audio codec swap');
      hls.swapAudioCodec();
      recoverMediaError(hls, player.video);
    } else if (
      codec ||
      data.details === D.BUFFER_INCOMPATIBLE_CODECS_ERROR ||
      // No rendition has a codec the web view decodes: no recovery or rebuild can change that.
      data.details === D.MANIFEST_INCOMPATIBLE_CODECS_ERROR
    ) {
      player.fail(this.unplayableText(hls, data), true);
    } else if (load.mediaStep === 0) {
      load.mediaStep = 1;
      this.noteRecovery('Recovering media error');
      recoverMediaError(hls, player.video);
    } else if (load.mediaStep === 1) {
      load.mediaStep = 2;
      // The swap answers audio the web view mis-decodes (HE-AAC signalled as AAC-LC or the
      // other way): only an error of the audio buffer asks for it. Audio that played fine
      // would be broken by it.
      if (data.sourceBufferName === 'audio') {
        this.noteRecovery('Recovering media error with audio codec swap');
        hls.swapAudioCodec();
      } else this.noteRecovery('Recovering media error');
      recoverMediaError(hls, player.video);
    } else {
      this.rebuildPlayer('Repeated media error', false);
    }
  }

  /** Names the codec the web view refused: the error's type, else the stream's declared codecs. */
  private unplayableText(hls: Hls, data: ErrorData): string {
    let codecs = codecsOf(data.mimeType);
    if (codecs.length === 0) {
      const level = hls.levels[hls.currentLevel >= 0 ? hls.currentLevel : 0];
      codecs = [level?.videoCodec, level?.audioCodec].filter((c): c is string => typeof c === 'string' && c !== '');
    }
    if (codecs.length === 0) codecs = this.player.load.declaredCodecs;
    return unplayableCodecText(codecs, isHevcSupported());
  }

  private rebuildPlayer(reason: string, manual: boolean): void {
    const player = this.player;
    if (!manual && this.rebuilds >= MAX_AUTO_REBUILDS) {
      player.log('error', GAVE_UP, reason);
      player.fail(GAVE_UP, true);
      player.patchHealth({ lastError: reason });
      return;
    }
    if (!manual) this.rebuilds += 1;
    player.log('recovery', 'Rebuilding stream player', reason);
    player.reload();
  }
}
