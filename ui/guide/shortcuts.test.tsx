import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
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

  it('lists 18 guide rows and 8 player rows, first and last as the help shows them', () => {
    expect(GUIDE_SHORTCUTS).toHaveLength(18);
    expect(PLAYER_SHORTCUTS).toHaveLength(8);
    expect(GUIDE_SHORTCUTS.at(-1)).toEqual({ keys: ['Escape'], label: 'Close popup / exit fullscreen' });
    expect(PLAYER_SHORTCUTS.at(-1)).toEqual({
      keys: ['Escape'],
      label: 'Close overlay / exit fullscreen / back to guide',
    });
  });
});
