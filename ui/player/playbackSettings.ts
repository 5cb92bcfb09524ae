// The user's playback preferences: one record for the whole installation, edited on the
// settings page and in the player's stream settings panel, followed by the stream player.
import { emitWindowEvent, onWindowEvent } from '../platform/events';

export type StreamingMode = 'fast' | 'balanced' | 'stable';

export interface PlaybackSettings {
  streamingMode: StreamingMode;
  preferStability: boolean;
  showDiagnostics: boolean;
}

export const STREAMING_MODES: readonly { mode: StreamingMode; label: string; description: string }[] = [
  { mode: 'fast', label: 'Fast Start', description: 'Lower startup delay and latency for reliable providers.' },
  { mode: 'balanced', label: 'Balanced', description: 'A steadier default with moderate live latency.' },
  { mode: 'stable', label: 'Stable', description: 'More buffering and gentler quality changes for flaky streams.' },
];

const KEY = 'velmora-playback-settings';
const MODES = new Set<string>(STREAMING_MODES.map((m) => m.mode));

/** Builds a fresh record field by field; anything of the wrong shape takes its default. */
export function normalizePlaybackSettings(value: unknown): PlaybackSettings {
  const v = (value !== null && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  return {
    streamingMode:
      typeof v.streamingMode === 'string' && MODES.has(v.streamingMode)
        ? (v.streamingMode as StreamingMode)
        : 'balanced',
    preferStability: typeof v.preferStability === 'boolean' ? v.preferStability : true,
    showDiagnostics: typeof v.showDiagnostics === 'boolean' ? v.showDiagnostics : false,
  };
}

export function loadPlaybackSettings(): PlaybackSettings {
  let text: string | null = null;
  try {
    text = localStorage.getItem(KEY);
  } catch {
    text = null;
  }
  if (!text) return normalizePlaybackSettings(undefined);
  try {
    return normalizePlaybackSettings(JSON.parse(text));
  } catch {
    return normalizePlaybackSettings(undefined);
  }
}

/**
 * Lays `partial` over the stored record (not the caller's copy, so two editors that each
 * change one field keep each other's field), stores it and announces it. A failed write
 * throws to the caller and announces nothing.
 */
export function savePlaybackSettings(partial: Partial<PlaybackSettings>): PlaybackSettings {
  const saved = normalizePlaybackSettings({ ...loadPlaybackSettings(), ...partial });
  localStorage.setItem(KEY, JSON.stringify(saved));
  emitWindowEvent('velmora-playback-settings-changed', saved);
  return saved;
}

export function subscribePlaybackSettings(listener: (settings: PlaybackSettings) => void): () => void {
  return onWindowEvent('velmora-playback-settings-changed', listener);
}
