// The hls.js settings of each streaming mode: buffering, live sync, retries and the
// bandwidth estimator, plus the shell loader when the page runs inside the shell.
import type { HlsConfig } from 'hls.js';
import { isDesktopShell } from '../platform/shell/invoke';
import { initialBandwidthEstimate } from './bandwidth';
import { NativeHttpLoader } from './NativeHttpLoader';
import type { PlaybackSettings } from './playbackSettings';

type ModeKeys = Partial<HlsConfig> & Record<string, unknown>;

const MODE_KEYS: Record<'fast' | 'balanced' | 'stable', ModeKeys> = {
  fast: {
    liveSyncDurationCount: 3,
    liveMaxLatencyDurationCount: 9,
    liveSyncOnStallIncrease: 1,
    initialLiveManifestSize: 1,
    maxBufferLength: 45,
    maxMaxBufferLength: 90,
    backBufferLength: 30,
    maxBufferSize: 80_000_000,
    maxStarvationDelay: 3,
    maxLoadingDelay: 3,
    nudgeMaxRetry: 3,
    fragLoadingMaxRetry: 4,
    manifestLoadingMaxRetry: 3,
    levelLoadingMaxRetry: 3,
    abrBandWidthFactor: 0.95,
    abrBandWidthUpFactor: 0.7,
  },
  balanced: {
    liveSyncDurationCount: 4,
    liveMaxLatencyDurationCount: 14,
    liveSyncOnStallIncrease: 1.5,
    initialLiveManifestSize: 1,
    maxBufferLength: 90,
    maxMaxBufferLength: 180,
    backBufferLength: 60,
    maxBufferSize: 128_000_000,
    maxStarvationDelay: 4,
    maxLoadingDelay: 4,
    nudgeMaxRetry: 5,
    fragLoadingMaxRetry: 6,
    manifestLoadingMaxRetry: 4,
    levelLoadingMaxRetry: 4,
    abrBandWidthFactor: 0.9,
    abrBandWidthUpFactor: 0.65,
  },
  stable: {
    liveSyncDurationCount: 5,
    liveMaxLatencyDurationCount: 18,
    liveSyncOnStallIncrease: 2,
    initialLiveManifestSize: 1,
    maxBufferLength: 180,
    maxMaxBufferLength: 300,
    backBufferLength: 90,
    maxBufferSize: 256_000_000,
    maxStarvationDelay: 4,
    maxLoadingDelay: 4,
    nudgeMaxRetry: 6,
    fragLoadingMaxRetry: 8,
    manifestLoadingMaxRetry: 5,
    levelLoadingMaxRetry: 5,
    abrBandWidthFactor: 0.85,
    abrBandWidthUpFactor: 0.55,
    abrEwmaFastLive: 5,
    abrEwmaSlowLive: 15,
  },
};

export function buildHlsConfig(settings: PlaybackSettings, url: string): Partial<HlsConfig> & Record<string, unknown> {
  const mode =
    settings.streamingMode === 'fast' || settings.streamingMode === 'stable' ? settings.streamingMode : 'balanced';
  const config: Partial<HlsConfig> & Record<string, unknown> = {
    enableWorker: true,
    lowLatencyMode: false,
    startLevel: 0,
    capLevelToPlayerSize: true,
    capLevelOnFPSDrop: settings.preferStability,
    preserveManualLevelOnError: false,
    testBandwidth: false,
    progressive: false,
    startFragPrefetch: true,
    abrEwmaDefaultEstimate: initialBandwidthEstimate(settings, url),
    nudgeOffset: 0.1,
    maxBufferHole: 0.35,
    highBufferWatchdogPeriod: 2,
    fragLoadingRetryDelay: 1000,
    manifestLoadingRetryDelay: 1000,
    levelLoadingRetryDelay: 1000,
    ...MODE_KEYS[mode],
  };
  if (isDesktopShell()) config.loader = NativeHttpLoader as unknown as HlsConfig['loader'];
  return config;
}
