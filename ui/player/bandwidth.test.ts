// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  initialBandwidthEstimate,
  readBandwidthEstimates,
  saveBandwidthEstimate,
  storedBandwidthEstimate,
} from './bandwidth';
import { normalizePlaybackSettings } from './playbackSettings';

const KEY = 'velmora-hls-bandwidth-estimates';
const DAY = 24 * 60 * 60 * 1000;
const NOW = Date.UTC(2026, 0, 10);

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

const stored = () => JSON.parse(localStorage.getItem(KEY) ?? '{}');

describe('bandwidth memory', () => {
  it.each([
    [40_000_000, 25_000_000],
    [100_000, 250_000],
    [3_000_000.6, 3_000_001],
    [NaN, undefined],
    [Infinity, undefined],
    ['3000000', undefined],
  ])('stores an estimate of %s as %s', (estimate, expected) => {
    saveBandwidthEstimate('http://Tv.Example:8080/live/a/b/1.m3u8', estimate);
    expect(stored()['tv.example']?.estimate).toBe(expected);
  });

  it('keeps an entry for exactly seven days and drops it a millisecond later at the next save', () => {
    localStorage.setItem(
      KEY,
      JSON.stringify({
        old: { estimate: 1e6, updatedAt: NOW - 7 * DAY - 1 },
        edge: { estimate: 2e6, updatedAt: NOW - 7 * DAY },
        none: { estimate: 1e6 },
      }),
    );
    expect([...readBandwidthEstimates().keys()]).toEqual(['edge']);
    expect(stored().old).toBeDefined();
    saveBandwidthEstimate('http://new.example/a.m3u8', 1e6);
    expect(Object.keys(stored())).toEqual(['new.example', 'edge']);
  });

  it('keeps the 80 newest hosts', () => {
    const many: Record<string, unknown> = {};
    for (let i = 0; i < 80; i++) many[`h${i}.example`] = { estimate: 1e6, updatedAt: NOW - 1000 + i };
    localStorage.setItem(KEY, JSON.stringify(many));
    saveBandwidthEstimate('http://fresh.example/a.m3u8', 1e6);
    const hosts = Object.keys(stored());
    expect(hosts).toHaveLength(80);
    expect(hosts[0]).toBe('fresh.example');
    expect(hosts).not.toContain('h0.example');
  });

  it('shares one entry between ports of a host and uses the mode default for what does not parse', () => {
    saveBandwidthEstimate('http://u:p@tv.example:8080/a.m3u8', 6e6);
    expect(storedBandwidthEstimate('https://tv.example/b.m3u8')).toBe(6e6);
    const stable = normalizePlaybackSettings({ streamingMode: 'stable' });
    expect(initialBandwidthEstimate(stable, 'http://tv.example:9/c.m3u8')).toBe(6e6);
    expect(initialBandwidthEstimate(stable, 'not a url')).toBe(1_500_000);
    expect(
      initialBandwidthEstimate(normalizePlaybackSettings({ streamingMode: 'fast' }), 'http://other.example/x'),
    ).toBe(4_000_000);
    saveBandwidthEstimate('not a url', 6e6);
    expect(Object.keys(stored())).toEqual(['tv.example']);
  });

  it.each([
    ['not json', '{'],
    ['an array', '[1]'],
    ['a wrong entry', '{"a":{"estimate":"x","updatedAt":1}}'],
  ])('reads %s as an empty map', (_name, text) => {
    localStorage.setItem(KEY, text);
    expect(readBandwidthEstimates().size).toBe(0);
  });

  it('loses a save silently when storage refuses it', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(() => saveBandwidthEstimate('http://tv.example/a.m3u8', 1e6)).not.toThrow();
    spy.mockRestore();
  });
});
