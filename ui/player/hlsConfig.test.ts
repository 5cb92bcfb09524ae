// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { buildHlsConfig } from './hlsConfig';
import { NativeHttpLoader } from './NativeHttpLoader';
import { normalizePlaybackSettings } from './playbackSettings';

const URL = 'http://tv.example/live/a/b/1.m3u8';
const settings = (streamingMode: string, preferStability = true) =>
  normalizePlaybackSettings({ streamingMode, preferStability });

afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__VELMORA_BRIDGE__;
  localStorage.clear();
});

describe('buildHlsConfig', () => {
  it.each([
    [
      'fast',
      {
        liveSyncDurationCount: 3,
        liveMaxLatencyDurationCount: 9,
        maxBufferLength: 45,
        maxBufferSize: 80_000_000,
        fragLoadingMaxRetry: 4,
        abrBandWidthFactor: 0.95,
        abrEwmaDefaultEstimate: 4_000_000,
      },
    ],
    [
      'balanced',
      {
        liveSyncDurationCount: 4,
        liveSyncOnStallIncrease: 1.5,
        maxMaxBufferLength: 180,
        nudgeMaxRetry: 5,
        manifestLoadingMaxRetry: 4,
        abrBandWidthUpFactor: 0.65,
        abrEwmaDefaultEstimate: 2_500_000,
      },
    ],
    [
      'stable',
      {
        liveSyncDurationCount: 5,
        backBufferLength: 90,
        maxBufferSize: 256_000_000,
        levelLoadingMaxRetry: 5,
        abrEwmaFastLive: 5,
        abrEwmaSlowLive: 15,
        abrEwmaDefaultEstimate: 1_500_000,
      },
    ],
  ])('gives the %s mode its keys', (mode, expected) => {
    expect(buildHlsConfig(settings(mode), URL)).toMatchObject({
      enableWorker: true,
      lowLatencyMode: false,
      startLevel: 0,
      capLevelToPlayerSize: true,
      startFragPrefetch: true,
      maxBufferHole: 0.35,
      fragLoadingRetryDelay: 1000,
      ...expected,
    });
  });

  it('sets the ewma live keys only in the stable mode', () => {
    for (const mode of ['fast', 'balanced']) {
      const config = buildHlsConfig(settings(mode), URL);
      expect('abrEwmaFastLive' in config || 'abrEwmaSlowLive' in config).toBe(false);
    }
  });

  it('follows the stability preference for drops on frame loss', () => {
    expect(buildHlsConfig(settings('fast', false), URL).capLevelOnFPSDrop).toBe(false);
    expect(buildHlsConfig(settings('fast', true), URL).capLevelOnFPSDrop).toBe(true);
  });

  it('loads through the shell only inside the shell', () => {
    expect('loader' in buildHlsConfig(settings('balanced'), URL)).toBe(false);
    (window as unknown as Record<string, unknown>).__VELMORA_BRIDGE__ = {};
    expect(buildHlsConfig(settings('balanced'), URL).loader).toBe(NativeHttpLoader);
  });
});
