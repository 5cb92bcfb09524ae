import { describe, expect, it } from 'vitest';
import { escapeStep, matchPlayerKey } from './playerKeys';

const idle = { subOverlayOpen: false, inTextField: false };
const open = { subOverlayOpen: true, inTextField: false };
const typing = { subOverlayOpen: false, inTextField: true };
const press = (key: string, mods: { ctrl?: boolean; meta?: boolean } = {}) => ({
  key,
  ctrlKey: !!mods.ctrl,
  metaKey: !!mods.meta,
});

describe('player key map', () => {
  it.each([
    ['ArrowUp', {}, idle, 'channelUp', false],
    ['ArrowDown', {}, idle, 'channelDown', false],
    ['ArrowLeft', {}, idle, 'openMiniGuide', false],
    ['ArrowRight', {}, idle, 'openMiniGuide', false],
    ['g', {}, idle, 'openMiniGuide', false],
    ['G', {}, idle, 'openMiniGuide', false],
    ['p', {}, idle, 'previousChannel', false],
    ['Backspace', {}, idle, 'previousChannel', false],
    ['i', {}, idle, 'showInfo', false],
    ['Enter', {}, idle, 'showInfo', false],
    ['q', {}, idle, 'openSettings', false],
    ['/', {}, idle, 'openQuickTune', false],
    ['f', {}, idle, 'toggleFullscreen', false],
    // modifiers only matter for Space
    ['F', { ctrl: true }, idle, 'toggleFullscreen', false],
    [' ', { ctrl: true }, idle, 'openQuickTune', true],
    [' ', { meta: true }, open, 'openQuickTune', true],
    [' ', { ctrl: true }, typing, 'openQuickTune', true],
    ['Escape', {}, idle, 'escape', true],
    ['Escape', {}, open, 'escape', true],
  ] as const)('%s %o in %o → %s', (key, mods, context, action, stop) => {
    expect(matchPlayerKey(press(key, mods), context)).toEqual({ action, preventDefault: true, stopPropagation: stop });
  });

  it.each([
    ['ArrowUp', open],
    ['g', open],
    ['q', open],
    ['/', open],
    ['p', typing],
    ['f', typing],
    [' ', idle], // Space without Ctrl or Meta
    ['x', idle],
    ['Tab', idle],
  ] as const)('%s in %o is left alone', (key, context) => {
    expect(matchPlayerKey(press(key), context)).toBeNull();
  });

  it.each(['AudioVolumeUp', 'AudioVolumeMute', 'MediaPlayPause', 'MediaTrackNext'])(
    '%s passes through with its default',
    (key) => {
      for (const context of [idle, open, typing]) {
        expect(matchPlayerKey(press(key), context)).toEqual({
          action: 'passThrough',
          preventDefault: false,
          stopPropagation: false,
        });
      }
    },
  );
});

describe('Escape cascade', () => {
  const none = { quickTuneOpen: false, settingsOpen: false, miniGuideOpen: false, fullscreenOn: false };
  it.each([
    [{ ...none, quickTuneOpen: true, settingsOpen: true, miniGuideOpen: true, fullscreenOn: true }, 'closeQuickTune'],
    [{ ...none, settingsOpen: true, miniGuideOpen: true, fullscreenOn: true }, 'closeSettings'],
    [{ ...none, miniGuideOpen: true, fullscreenOn: true }, 'closeMiniGuide'],
    [{ ...none, fullscreenOn: true }, 'leaveFullscreen'],
    [none, 'closePlayer'],
  ] as const)('%o → %s', (context, step) => {
    expect(escapeStep(context)).toBe(step);
  });
});
