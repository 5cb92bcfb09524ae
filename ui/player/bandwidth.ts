// Per-host bandwidth memory: the last estimate measured for each stream host, kept seven
// days, so the next stream from that host starts at a realistic quality.
import { finite, isRecord, readJson, STORAGE_KEYS, writeJson } from '../platform/storage';
import type { PlaybackSettings, StreamingMode } from './playbackSettings';

const KEY = STORAGE_KEYS.bandwidthEstimates.key;
const MAX_AGE_MS = 7 * 24 * 60 * 60 * 1000;
const MAX_HOSTS = 80;
const MIN_ESTIMATE = 250_000;
const MAX_ESTIMATE = 25_000_000;

export const DEFAULT_BANDWIDTH_ESTIMATES: Record<StreamingMode, number> = {
  fast: 4_000_000,
  balanced: 2_500_000,
  stable: 1_500_000,
};

export interface BandwidthEstimate {
  /** Bits per second, 250,000 to 25,000,000. */
  estimate: number;
  /** ms since the Unix epoch. */
  updatedAt: number;
}

export function clampEstimate(value: unknown): number | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value)) return undefined;
  return Math.min(MAX_ESTIMATE, Math.max(MIN_ESTIMATE, Math.round(value)));
}

/** The lower-cased host name of an absolute URL (no port, no user information). */
export function streamHost(url: string): string | undefined {
  try {
    const host = new URL(url).hostname.toLowerCase();
    return host === '' ? undefined : host;
  } catch {
    return undefined;
  }
}

/** The stored estimates still young enough; an entry without a numeric estimate is skipped. */
export function readBandwidthEstimates(): Map<string, BandwidthEstimate> {
  const out = new Map<string, BandwidthEstimate>();
  const parsed = readJson(KEY);
  if (!isRecord(parsed)) return out;
  const now = Date.now();
  for (const [host, entry] of Object.entries(parsed)) {
    if (!isRecord(entry)) continue;
    const clamped = clampEstimate(entry.estimate);
    const at = finite(entry.updatedAt) ?? 0;
    if (clamped === undefined || now - at > MAX_AGE_MS) continue;
    out.set(host, { estimate: clamped, updatedAt: at });
  }
  return out;
}

export function storedBandwidthEstimate(url: string): number | undefined {
  const host = streamHost(url);
  return host === undefined ? undefined : readBandwidthEstimates().get(host)?.estimate;
}

export function saveBandwidthEstimate(url: string, estimate: unknown): void {
  const host = streamHost(url);
  const clamped = clampEstimate(estimate);
  if (host === undefined || clamped === undefined) return;
  const entries = readBandwidthEstimates();
  entries.set(host, { estimate: clamped, updatedAt: Date.now() });
  // Array.prototype.sort is stable: equal times keep their order.
  const kept = [...entries].sort((a, b) => b[1].updatedAt - a[1].updatedAt).slice(0, MAX_HOSTS);
  // A refusal is held for the run and logged by the storage layer; playback goes on.
  writeJson(KEY, Object.fromEntries(kept));
}

export function initialBandwidthEstimate(settings: PlaybackSettings, url: string): number {
  return (
    storedBandwidthEstimate(url) ??
    DEFAULT_BANDWIDTH_ESTIMATES[settings.streamingMode] ??
    DEFAULT_BANDWIDTH_ESTIMATES.balanced
  );
}
