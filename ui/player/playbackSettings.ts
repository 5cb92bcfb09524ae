// The user's playback preferences: one record for the whole installation, edited on the
// settings page and in the player's stream settings panel, followed by the stream player.
import { emitWindowEvent, onWindowEvent } from '../platform/events';
import type { PlaybackSettings, StreamingMode } from '../platform/playbackTypes';
import { flag, isRecord, readJson, STORAGE_KEYS, writeRecord } from '../platform/storage';

export type { PlaybackSettings, StreamingMode } from '../platform/playbackTypes';

export const STREAMING_MODES: readonly { mode: StreamingMode; label: string; description: string }[] = [
  { mode: 'fast', label: 'Fast Start', description: 'Lower startup delay and latency for reliable providers.' },
  { mode: 'balanced', label: 'Balanced', description: 'A steadier default with moderate live latency.' },
  { mode: 'stable', label: 'Stable', description: 'More buffering and gentler quality changes for flaky streams.' },
];

const KEY = STORAGE_KEYS.playbackSettings.key;
const MODES = new Set<string>(STREAMING_MODES.map((m) => m.mode));

/** Builds a fresh record field by field; anything of the wrong shape takes its default. */
export function normalizePlaybackSettings(value: unknown): PlaybackSettings {
  const v = isRecord(value) ? value : {};
  return {
    streamingMode:
      typeof v.streamingMode === 'string' && MODES.has(v.streamingMode)
        ? (v.streamingMode as StreamingMode)
        : 'balanced',
    preferStability: flag(v.preferStability) ?? true,
    showDiagnostics: flag(v.showDiagnostics) ?? false,
  };
}

export function loadPlaybackSettings(): PlaybackSettings {
  return normalizePlaybackSettings(readJson(KEY));
}

/**
 * Lays `partial` over the stored record (not the caller's copy, so two editors that each
 * change one field keep each other's field), stores it and announces it. Fields a newer build
 * stored stay in the record; a refused write still holds for the run (the storage layer keeps it).
 */
export function savePlaybackSettings(partial: Partial<PlaybackSettings>): PlaybackSettings {
  const saved = normalizePlaybackSettings({ ...loadPlaybackSettings(), ...partial });
  writeRecord(KEY, { ...saved });
  emitWindowEvent('velmora-playback-settings-changed', saved);
  return saved;
}

export function subscribePlaybackSettings(listener: (settings: PlaybackSettings) => void): () => void {
  return onWindowEvent('velmora-playback-settings-changed', listener);
}
