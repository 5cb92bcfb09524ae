import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { matchPlayerKey } from '../player-screen/playerKeys';
import { resolveGuideKey } from './guideKeyboard';
import { GUIDE_SHORTCUTS, PLAYER_SHORTCUTS, ShortcutKeys } from './shortcuts';

describe('shortcut rows', () => {
  it.each([
    {
      what: 'one chip holding both arrows',
      keys: GUIDE_SHORTCUTS[0].keys,
      html: '<span class="shortcuts-keys"><kbd class="shortcuts-key">↑ ↓</kbd></span>',
    },
    {
      what: 'two chips joined by "or"',
      keys: PLAYER_SHORTCUTS[0].keys,
      html: '<span class="shortcuts-keys"><kbd class="shortcuts-key">↑</kbd><span class="shortcuts-or">or</span><kbd class="shortcuts-key">↓</kbd></span>',
    },
    {
      what: 'three chips, "or" between each',
      keys: PLAYER_SHORTCUTS[1].keys,
      html:
        '<span class="shortcuts-keys"><kbd class="shortcuts-key">←</kbd><span class="shortcuts-or">or</span><kbd class="shortcuts-key">→</kbd>' +
        '<span class="shortcuts-or">or</span><kbd class="shortcuts-key">G</kbd></span>',
    },
  ])('$what', ({ keys, html }) => {
    expect(renderToStaticMarkup(<ShortcutKeys keys={keys} />)).toBe(html);
  });

  it('lists the first and last rows as the help shows them', () => {
    expect(GUIDE_SHORTCUTS.at(-1)).toEqual({ keys: ['Escape'], label: 'Close popup / exit fullscreen' });
    expect(PLAYER_SHORTCUTS.at(-1)).toEqual({
      keys: ['Escape'],
      label: 'Close overlay / exit fullscreen / back to guide',
    });
  });
});

// The key presses a help chip stands for.
const PRESSES: Record<string, Array<{ key: string; ctrl?: boolean }>> = {
  '↑ ↓': [{ key: 'ArrowUp' }, { key: 'ArrowDown' }],
  '← →': [{ key: 'ArrowLeft' }, { key: 'ArrowRight' }],
  '↑': [{ key: 'ArrowUp' }],
  '↓': [{ key: 'ArrowDown' }],
  '←': [{ key: 'ArrowLeft' }],
  '→': [{ key: 'ArrowRight' }],
  PgUp: [{ key: 'PageUp' }],
  PgDn: [{ key: 'PageDown' }],
  'Ctrl+Space': [{ key: ' ', ctrl: true }],
  'Ctrl+F': [{ key: 'f', ctrl: true }],
};
const pressesOf = (chip: string) => PRESSES[chip] ?? [{ key: chip.length === 1 ? chip.toLowerCase() : chip }];

describe('the help and the key maps', () => {
  it.each(GUIDE_SHORTCUTS.flatMap((row) => row.keys.map((chip) => ({ chip, label: row.label }))))(
    'the guide acts on $chip ($label)',
    ({ chip }) => {
      for (const { key, ctrl = false } of pressesOf(chip)) {
        const r = resolveGuideKey({ key, ctrlKey: ctrl, metaKey: false, targetTag: 'DIV', ownsKeyboard: true });
        expect(r.action, key).not.toBeNull();
      }
    },
  );

  it.each(PLAYER_SHORTCUTS.flatMap((row) => row.keys.map((chip) => ({ chip, label: row.label }))))(
    'the player acts on $chip ($label)',
    ({ chip }) => {
      for (const { key, ctrl = false } of pressesOf(chip)) {
        const m = matchPlayerKey({ key, ctrlKey: ctrl, metaKey: false }, { subOverlayOpen: false, inTextField: false });
        expect(m?.action, key).toBeDefined();
        expect(m?.action).not.toBe('passThrough');
      }
    },
  );
});
