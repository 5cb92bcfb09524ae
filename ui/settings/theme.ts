// Colour themes and row densities. A theme writes its sixteen `--epg-` properties into the
// root element's inline style (over the stylesheet's root defaults); a density puts one
// `density-<mode>` class on the root element and fixes the guide's row height. Both
// choices are global, never per connection.
import { readStored, STORAGE_KEYS, writeStored } from '../platform/storage';

export const THEME_KEY = STORAGE_KEYS.theme.key;
export const DENSITY_KEY = STORAGE_KEYS.density.key;
export const DEFAULT_THEME_ID = 'dark';

/** The sixteen properties, in the order every theme lists and applies them. */
export const THEME_PROPERTIES = [
  '--epg-bg',
  '--epg-channel-bg',
  '--epg-program-bg',
  '--epg-program-hover',
  '--epg-program-now',
  '--epg-program-focused',
  '--epg-accent',
  '--epg-text',
  '--epg-text-dim',
  '--epg-grid-line',
  '--epg-header-bg',
  '--epg-corner-bg',
  '--epg-surface',
  '--epg-overlay',
  '--epg-border',
  '--epg-shadow',
] as const;

export type ThemeProperty = (typeof THEME_PROPERTIES)[number];

export interface Theme {
  id: string;
  name: string;
  variables: Readonly<Record<ThemeProperty, string>>;
}

/** One column of values per property, in THEME_PROPERTIES order. */
function theme(id: string, name: string, values: readonly string[]): Theme {
  const variables = {} as Record<ThemeProperty, string>;
  THEME_PROPERTIES.forEach((property, i) => {
    variables[property] = values[i];
  });
  return { id, name, variables };
}

export const THEMES: readonly Theme[] = [
  theme('dark', 'Dark', [
    '#0f0f1a',
    '#1a1a2e',
    '#16213e',
    '#1e2d4a',
    '#1a3a5c',
    '#0f4c75',
    '#3b82f6',
    '#e2e8f0',
    '#94a3b8',
    '#1e293b',
    '#111827',
    '#0d1117',
    '#1a1a2e',
    'rgba(0, 0, 0, 0.5)',
    'rgba(255, 255, 255, 0.12)',
    'rgba(0, 0, 0, 0.5)',
  ]),
  theme('oled', 'OLED Black', [
    '#000000',
    '#0a0a0a',
    '#0d0d0d',
    '#1a1a1a',
    '#0d1f2d',
    '#0a2a40',
    '#3b82f6',
    '#e2e8f0',
    '#6b7280',
    '#1a1a1a',
    '#050505',
    '#000000',
    '#0a0a0a',
    'rgba(0, 0, 0, 0.7)',
    'rgba(255, 255, 255, 0.08)',
    'rgba(0, 0, 0, 0.8)',
  ]),
  theme('midnight', 'Midnight Blue', [
    '#0a0e27',
    '#111640',
    '#0f1435',
    '#1a2050',
    '#152060',
    '#1a2870',
    '#6366f1',
    '#e0e7ff',
    '#818cf8',
    '#1e1b4b',
    '#080c20',
    '#060818',
    '#111640',
    'rgba(0, 0, 0, 0.5)',
    'rgba(255, 255, 255, 0.1)',
    'rgba(0, 0, 0, 0.6)',
  ]),
  theme('emerald', 'Emerald', [
    '#0a1a14',
    '#0f2920',
    '#0d2418',
    '#153525',
    '#1a4030',
    '#1a5040',
    '#10b981',
    '#d1fae5',
    '#6ee7b7',
    '#1a3028',
    '#081510',
    '#06100c',
    '#0f2920',
    'rgba(0, 0, 0, 0.5)',
    'rgba(255, 255, 255, 0.1)',
    'rgba(0, 0, 0, 0.5)',
  ]),
  theme('light', 'Light', [
    '#f1f5f9',
    '#ffffff',
    '#f8fafc',
    '#e2e8f0',
    '#dbeafe',
    '#bfdbfe',
    '#2563eb',
    '#1e293b',
    '#64748b',
    '#e2e8f0',
    '#ffffff',
    '#f8fafc',
    '#ffffff',
    'rgba(0, 0, 0, 0.3)',
    'rgba(0, 0, 0, 0.12)',
    'rgba(0, 0, 0, 0.15)',
  ]),
];

/** The stored theme id as written (not checked against THEMES); "dark" when missing or empty. */
export function getThemeId(): string {
  return readStored(THEME_KEY) || DEFAULT_THEME_ID;
}

/** Applies a known theme to the root element and stores its id; an unknown id does nothing. */
export function applyTheme(themeId: string): void {
  const found = THEMES.find((t) => t.id === themeId);
  if (!found) return;
  const style = document.documentElement.style;
  for (const property of THEME_PROPERTIES) style.setProperty(property, found.variables[property]);
  writeStored(THEME_KEY, found.id);
}

export function initTheme(): void {
  applyTheme(getThemeId());
}

export type Density = 'spacious' | 'comfortable' | 'compact';

export interface DensityMode {
  id: Density;
  label: string;
  rowHeight: number;
}

/** The three modes in the order the settings page shows them. */
export const DENSITIES: readonly DensityMode[] = [
  { id: 'spacious', label: 'Spacious', rowHeight: 80 },
  { id: 'comfortable', label: 'Comfortable', rowHeight: 60 },
  { id: 'compact', label: 'Compact', rowHeight: 40 },
];

export const DEFAULT_DENSITY: Density = 'comfortable';

let currentDensity: Density = DEFAULT_DENSITY;

export function isDensity(value: unknown): value is Density {
  return typeof value === 'string' && DENSITIES.some((d) => d.id === value);
}

/** The current mode as held in memory (storage is read only by initDensity). */
export function getDensity(): Density {
  return currentDensity;
}

export function getRowHeight(): number {
  return DENSITIES.find((d) => d.id === currentDensity)?.rowHeight ?? 60;
}

/** Replaces whichever density class the root element has with the given mode's; other classes stay. */
export function applyDensityClass(mode: Density): void {
  const classes = document.documentElement.classList;
  for (const d of DENSITIES) classes.remove(`density-${d.id}`);
  classes.add(`density-${mode}`);
}

export function setDensity(mode: Density): void {
  currentDensity = mode;
  applyDensityClass(mode);
  writeStored(DENSITY_KEY, mode);
}

/** Takes the stored mode when it is a valid one and marks the root element; never writes storage. */
export function initDensity(): void {
  const stored = readStored(DENSITY_KEY);
  if (isDensity(stored)) currentDensity = stored;
  applyDensityClass(currentDensity);
}
