// Formatters, the start-up detail text and the diagnostics report the user copies.
import { redactStreamUrl } from './errors';
import type { PlaybackHealth, PlayerEvent, QualityLevel } from './types';

const SEPARATOR = ' \u00b7 ';

const missing = (value: number | null | undefined): value is null | undefined =>
  value === null || value === undefined || Number.isNaN(value);

export function formatSeconds(value: number | null | undefined): string {
  return missing(value) ? 'n/a' : `${value.toFixed(1)}s`;
}

export function formatBitrate(value: number | null | undefined): string {
  if (missing(value) || value === 0) return 'n/a';
  if (value >= 1_000_000) return `${(value / 1_000_000).toFixed(1)} Mbps`;
  return `${Math.round(value / 1000)} kbps`;
}

export function formatBytes(bytes: number): string {
  if (bytes >= 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  if (bytes >= 1000) return `${Math.round(bytes / 1000)} KB`;
  return `${bytes} B`;
}

/** "2.5 MB loaded · 1 segment · 3.3s buffered", each part only when there is something to say. */
export function progressDetail(loadedBytes: number, fragmentsLoaded: number, bufferedSeconds: number): string {
  const parts: string[] = [];
  if (loadedBytes > 0) parts.push(`${formatBytes(loadedBytes)} loaded`);
  if (fragmentsLoaded > 0) parts.push(`${fragmentsLoaded} ${fragmentsLoaded === 1 ? 'segment' : 'segments'}`);
  if (bufferedSeconds > 0.1) parts.push(`${bufferedSeconds.toFixed(1)}s buffered`);
  return parts.join(SEPARATOR);
}

interface LevelLike {
  height?: number;
  width?: number;
  bitrate?: number;
}

/** Renditions, highest first (by height, then by bitrate). */
export function listQualityLevels(levels: readonly LevelLike[] | undefined): QualityLevel[] {
  return (levels ?? [])
    .map((level, index) => {
      const height = level.height ?? 0;
      const bitrate = level.bitrate ?? 0;
      return {
        index,
        height,
        width: level.width ?? 0,
        bitrate,
        label: height ? `${height}p` : `${Math.round(bitrate / 1000)}k`,
      };
    })
    .sort((a, b) => b.height - a.height || b.bitrate - a.bitrate);
}

/** Seconds buffered ahead of the play position within the range that holds it. */
export function bufferAheadSeconds(video: HTMLMediaElement | null | undefined): number {
  if (!video) return 0;
  const position = video.currentTime;
  const ranges = video.buffered;
  for (let i = 0; i < ranges.length; i++) {
    const start = ranges.start(i);
    const end = ranges.end(i);
    if (start <= position && end >= position) return Math.max(0, end - position);
  }
  return 0;
}

export function diagnosticsReport(
  channelName: string,
  url: string,
  health: PlaybackHealth,
  events: readonly PlayerEvent[],
): string {
  const lines = [
    'Velmora Stream Diagnostics',
    `Channel: ${channelName}`,
    `URL: ${redactStreamUrl(url)}`,
    `Mode: ${health.mode}`,
    `Status: ${health.status}`,
    `Buffer: ${formatSeconds(health.bufferSeconds)}`,
    `Live latency: ${formatSeconds(health.liveLatencySeconds)}`,
    `Target latency: ${formatSeconds(health.targetLatencySeconds)}`,
    `Quality level: ${health.currentLevel}`,
    `Auto level cap: ${health.autoLevelCapping}`,
    `Bandwidth estimate: ${formatBitrate(health.bandwidthEstimate)}`,
    `Startup: ${health.startupMs === null ? 'n/a' : `${health.startupMs}ms`}`,
    `Stalls: ${health.stallCount}`,
    `Recoveries: ${health.recoveryCount}`,
    `Retries: ${health.retryCount}`,
    `Last error: ${health.lastError ?? 'none'}`,
    '',
    'Recent events:',
  ];
  for (const event of events) {
    const detail = event.detail ? ` (${event.detail})` : '';
    lines.push(`- ${new Date(event.at).toISOString()} [${event.level}] ${event.message}${detail}`);
  }
  return lines.join('\n');
}
