// @vitest-environment happy-dom
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test, vi } from 'vitest';

type ThemeModule = typeof import('./theme');

// A fresh module per test: the current density is module state that starts as comfortable.
async function load(): Promise<ThemeModule> {
  vi.resetModules();
  return import('./theme');
}

const root = () => document.documentElement;
const densityClasses = () => [...root().classList].filter((c) => c.startsWith('density-'));

beforeEach(() => {
  localStorage.clear();
  root().removeAttribute('style');
  root().className = '';
});

describe('themes', () => {
  test('five themes in order, each with every property in the same order', async () => {
    const { THEMES, THEME_PROPERTIES } = await load();
    expect(THEMES.map((t) => [t.id, t.name])).toEqual([
      ['dark', 'Dark'],
      ['oled', 'OLED Black'],
      ['midnight', 'Midnight Blue'],
      ['emerald', 'Emerald'],
      ['light', 'Light'],
    ]);
    for (const t of THEMES) expect(Object.keys(t.variables)).toEqual([...THEME_PROPERTIES]);
  });

  test('every colour variable the stylesheets read is set by the theme or by a stylesheet', async () => {
    const { THEME_PROPERTIES } = await load();
    const dir = join(import.meta.dirname, '..', 'styles');
    const used = new Set<string>();
    const defined = new Set<string>(THEME_PROPERTIES);
    for (const file of readdirSync(dir).filter((f) => f.endsWith('.css'))) {
      const css = readFileSync(join(dir, file), 'utf8');
      for (const [, name] of css.matchAll(/var\((--epg-[a-z0-9-]+)/g)) used.add(name);
      for (const [, name] of css.matchAll(/(--epg-[a-z0-9-]+)\s*:/g)) defined.add(name);
    }
    expect(used.size).toBeGreaterThan(0);
    expect([...used].filter((name) => !defined.has(name))).toEqual([]);
  });

  test.each([
    ['dark', '--epg-bg', '#0f0f1a'],
    ['dark', '--epg-border', 'rgba(255, 255, 255, 0.12)'],
    ['oled', '--epg-text-dim', '#6b7280'],
    ['oled', '--epg-overlay', 'rgba(0, 0, 0, 0.7)'],
    ['midnight', '--epg-accent', '#6366f1'],
    ['midnight', '--epg-shadow', 'rgba(0, 0, 0, 0.6)'],
    ['emerald', '--epg-program-focused', '#1a5040'],
    ['emerald', '--epg-corner-bg', '#06100c'],
    ['light', '--epg-text', '#1e293b'],
    ['light', '--epg-surface', '#ffffff'],
  ])('%s sets %s to %s on the root element', async (id, property, value) => {
    const { applyTheme } = await load();
    applyTheme(id);
    expect(root().style.getPropertyValue(property)).toBe(value);
    expect(localStorage.getItem('velmora-theme')).toBe(id);
  });

  test('writes the properties in table order, then stores the id', async () => {
    const { applyTheme, THEME_PROPERTIES } = await load();
    const order: string[] = [];
    const setProperty = vi.spyOn(root().style, 'setProperty').mockImplementation((name: string) => {
      order.push(name);
    });
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => order.push('stored'));
    applyTheme('emerald');
    setProperty.mockRestore();
    setItem.mockRestore();
    expect(order).toEqual([...THEME_PROPERTIES, 'stored']);
  });

  test('an unknown id applies and stores nothing', async () => {
    const { applyTheme } = await load();
    applyTheme('light');
    applyTheme('sepia');
    expect(localStorage.getItem('velmora-theme')).toBe('light');
    expect(root().style.getPropertyValue('--epg-bg')).toBe('#f1f5f9');
  });

  test.each([
    ['missing', null, 'dark', '#0f0f1a'],
    ['empty', '', 'dark', '#0f0f1a'],
    ['known', 'midnight', 'midnight', '#0a0e27'],
  ])('start-up with a %s stored theme applies and stores it', async (_what, stored, id, bg) => {
    if (stored !== null) localStorage.setItem('velmora-theme', stored);
    const { initTheme, getThemeId } = await load();
    initTheme();
    expect(getThemeId()).toBe(id);
    expect(localStorage.getItem('velmora-theme')).toBe(id);
    expect(root().style.getPropertyValue('--epg-bg')).toBe(bg);
  });

  test('a stored unknown theme applies nothing and is kept as it is', async () => {
    localStorage.setItem('velmora-theme', 'sepia');
    const { initTheme, getThemeId } = await load();
    initTheme();
    expect(getThemeId()).toBe('sepia');
    expect(root().getAttribute('style')).toBeNull();
    expect(localStorage.getItem('velmora-theme')).toBe('sepia');
  });
});

describe('densities', () => {
  test.each([
    ['missing', null, 'comfortable', 60],
    ['huge', 'huge', 'comfortable', 60],
    ['compact', 'compact', 'compact', 40],
    ['spacious', 'spacious', 'spacious', 80],
    ['comfortable', 'comfortable', 'comfortable', 60],
  ])('stored %s starts as %s with %d px rows, marks the root, writes nothing', async (_what, stored, mode, height) => {
    if (stored !== null) localStorage.setItem('velmora-density', stored);
    const { initDensity, getDensity, getRowHeight } = await load();
    initDensity();
    expect(getDensity()).toBe(mode);
    expect(getRowHeight()).toBe(height);
    expect(densityClasses()).toEqual([`density-${mode}`]);
    expect(localStorage.getItem('velmora-density')).toBe(stored);
  });

  test('switching keeps exactly one density class and the other root classes', async () => {
    root().className = 'keep-me density-compact';
    const { setDensity, getDensity, getRowHeight } = await load();
    setDensity('compact');
    setDensity('spacious');
    expect(densityClasses()).toEqual(['density-spacious']);
    expect(root().classList.contains('keep-me')).toBe(true);
    expect([getDensity(), getRowHeight(), localStorage.getItem('velmora-density')]).toEqual([
      'spacious',
      80,
      'spacious',
    ]);
  });

  test.each([
    ['compact', true],
    ['spacious', true],
    ['comfortable', true],
    ['Compact', false],
    ['', false],
    [undefined, false],
    [null, false],
  ])('isDensity(%s) is %s', async (value, expected) => {
    const { isDensity } = await load();
    expect(isDensity(value)).toBe(expected);
  });
});
