// @vitest-environment happy-dom
import { beforeEach, describe, expect, test } from 'vitest';
import { loadPlaybackSettings, savePlaybackSettings, subscribePlaybackSettings } from './playbackSettings';

const KEY = 'velmora-playback-settings';

describe('playback settings', () => {
  beforeEach(() => localStorage.clear());

  test.each([
    ['no key', null, { streamingMode: 'balanced', preferStability: true, showDiagnostics: false }],
    [
      'unknown mode, stability off',
      '{"streamingMode":"turbo","preferStability":false}',
      { streamingMode: 'balanced', preferStability: false, showDiagnostics: false },
    ],
    [
      'capitalised mode',
      '{"streamingMode":"Fast"}',
      { streamingMode: 'balanced', preferStability: true, showDiagnostics: false },
    ],
    [
      'boolean as text',
      '{"preferStability":"false","showDiagnostics":1}',
      { streamingMode: 'balanced', preferStability: true, showDiagnostics: false },
    ],
    ['not JSON', '{oops', { streamingMode: 'balanced', preferStability: true, showDiagnostics: false }],
    ['JSON null', 'null', { streamingMode: 'balanced', preferStability: true, showDiagnostics: false }],
    [
      'extra fields dropped',
      '{"streamingMode":"stable","volume":3}',
      { streamingMode: 'stable', preferStability: true, showDiagnostics: false },
    ],
  ])('%s', (_what, stored, expected) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    expect(loadPlaybackSettings()).toEqual(expected);
  });

  test('a save merges over the stored record, not the caller copy, and always announces', () => {
    const seen: unknown[] = [];
    const stop = subscribePlaybackSettings((s) => seen.push(s));
    savePlaybackSettings({ showDiagnostics: true });
    savePlaybackSettings({ streamingMode: 'stable' });
    savePlaybackSettings({});
    stop();
    savePlaybackSettings({});
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({
      streamingMode: 'stable',
      preferStability: true,
      showDiagnostics: true,
    });
    expect(seen).toHaveLength(3);
  });
});
