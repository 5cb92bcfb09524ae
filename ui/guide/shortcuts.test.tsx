// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';
import { matchPlayerKey } from '../player-screen/playerKeys';
import { resolveGuideKey } from './guideKeyboard';
import { KeyboardShortcutsOverlay } from './KeyboardShortcutsOverlay';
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

describe('shortcut help', () => {
  it('takes Escape and ? before the window listeners and lets other keys pass', async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    const onClose = vi.fn();
    const seen: string[] = [];
    const listener = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener('keydown', listener);
    await act(async () => root.render(<KeyboardShortcutsOverlay onClose={onClose} />));
    for (const k of ['Escape', '?', 'ArrowDown'])
      window.dispatchEvent(new KeyboardEvent('keydown', { key: k, cancelable: true }));
    window.removeEventListener('keydown', listener);
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(seen).toEqual(['ArrowDown']);
    expect([...host.querySelectorAll('.shortcuts-section-title')].map((e) => e.textContent)).toEqual([
      'Guide',
      'Video Player',
    ]);
    expect([...host.querySelectorAll('.shortcuts-label')].map((e) => e.textContent)).toEqual(
      [...GUIDE_SHORTCUTS, ...PLAYER_SHORTCUTS].map((row) => row.label),
    );
    expect(host.querySelector('.shortcuts-hint')?.textContent).toBe('Press ? or Escape to close');
    await act(async () => root.unmount());
    host.remove();
  });
});
