// The records the stream player shows: start-up progress, health, its event log and the
// rendition and track lists. The player screen renders them; the engine fills them.
import type { PlaybackSettings } from './playbackSettings';

export type LoadPhase = 'idle' | 'connecting' | 'playlist' | 'segments' | 'buffering' | 'ready';

export interface LoadProgress {
  phase: LoadPhase;
  /** 0 to 100; never lower than the previous value within one load. */
  percent: number;
  label: string;
  detail: string;
  loadedBytes: number;
  fragmentsLoaded: number;
  bufferedSeconds: number;
  /** ms since the Unix epoch. */
  updatedAt: number;
}

export type PlayerStatus = 'idle' | 'loading' | 'buffering' | 'playing' | 'error';

export interface PlaybackHealth {
  status: PlayerStatus;
  mode: string;
  bufferSeconds: number;
  liveLatencySeconds: number | null;
  targetLatencySeconds: number | null;
  currentLevel: number;
  autoLevelCapping: number;
  bandwidthEstimate: number | null;
  stallCount: number;
  recoveryCount: number;
  retryCount: number;
  startupMs: number | null;
  lastError: string | null;
  updatedAt: number;
}

export type PlayerEventLevel = 'info' | 'warning' | 'recovery' | 'error';

export interface PlayerEvent {
  id: number;
  /** ms since the Unix epoch. */
  at: number;
  level: PlayerEventLevel;
  message: string;
  detail?: string;
}

export interface QualityLevel {
  index: number;
  height: number;
  width: number;
  bitrate: number;
  label: string;
}

export interface MediaTrack {
  id: number;
  name: string;
  lang: string;
}

/** Everything the player screen reads from the engine at one moment. */
export interface StreamPlayerState {
  playbackSettings: PlaybackSettings;
  isLoading: boolean;
  loadProgress: LoadProgress;
  isBuffering: boolean;
  error: string | null;
  status: PlayerStatus;
  audioTracks: MediaTrack[];
  subtitleTracks: MediaTrack[];
  qualityLevels: QualityLevel[];
  currentAudioTrack: number;
  currentSubtitleTrack: number;
  /** -1 while the library picks the level itself. */
  currentQualityLevel: number;
  health: PlaybackHealth;
  /** Newest first, at most 60. */
  events: PlayerEvent[];
}

export const MAX_PLAYER_EVENTS = 60;

export const INITIAL_LOAD_PROGRESS: LoadProgress = {
  phase: 'idle',
  percent: 0,
  label: 'Preparing stream',
  detail: '',
  loadedBytes: 0,
  fragmentsLoaded: 0,
  bufferedSeconds: 0,
  updatedAt: 0,
};

export function initialHealth(mode: string, status: PlayerStatus = 'idle'): PlaybackHealth {
  return {
    status,
    mode,
    bufferSeconds: 0,
    liveLatencySeconds: null,
    targetLatencySeconds: null,
    currentLevel: -1,
    autoLevelCapping: -1,
    bandwidthEstimate: null,
    stallCount: 0,
    recoveryCount: 0,
    retryCount: 0,
    startupMs: null,
    lastError: null,
    updatedAt: 0,
  };
}
