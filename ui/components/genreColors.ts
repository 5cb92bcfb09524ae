// Genre colours: a programme is coloured by the first keyword of the table that its category
// (or its channel's group) contains; unknown genres get a stable colour from a hash.

export interface GenreColorRow {
  keywords: readonly string[];
  color: string;
}

/** Tried row by row and keyword by keyword; the first substring hit wins. */
export const GENRE_COLORS: readonly GenreColorRow[] = [
  { keywords: ['news', 'current affairs', 'weather'], color: '#ef4444' },
  {
    keywords: [
      'sport',
      'football',
      'soccer',
      'baseball',
      'basketball',
      'hockey',
      'tennis',
      'cricket',
      'rugby',
      'boxing',
      'wrestling',
      'racing',
      'motorsport',
      'golf',
      'olympics',
    ],
    color: '#22c55e',
  },
  {
    keywords: [
      'movie',
      'film',
      'cinema',
      'thriller',
      'horror',
      'action',
      'adventure',
      'sci-fi',
      'science fiction',
      'western',
      'war',
      'crime',
    ],
    color: '#a855f7',
  },
  { keywords: ['kid', 'child', 'cartoon', 'animation', 'puppet', 'youth'], color: '#f97316' },
  { keywords: ['music', 'concert', 'musical'], color: '#ec4899' },
  {
    keywords: [
      'document',
      'nature',
      'science',
      'history',
      'discovery',
      'travel',
      'animal',
      'wildlife',
      'environment',
      'technology',
    ],
    color: '#14b8a6',
  },
  {
    keywords: [
      'entertainment',
      'comedy',
      'humor',
      'humour',
      'sitcom',
      'game show',
      'quiz',
      'variety',
      'talk show',
      'chat show',
      'reality',
      'leisure',
    ],
    color: '#06b6d4',
  },
  { keywords: ['drama', 'soap', 'romance', 'melodrama', 'series', 'serial', 'mystery'], color: '#f59e0b' },
  { keywords: ['education', 'learn', 'school', 'language'], color: '#eab308' },
  { keywords: ['religion', 'spiritual', 'faith'], color: '#8b5cf6' },
  { keywords: ['cook', 'food', 'culinary', 'gastro'], color: '#fb923c' },
  { keywords: ['health', 'fitness', 'medical', 'wellness'], color: '#10b981' },
  { keywords: ['lifestyle', 'home', 'garden', 'diy', 'fashion', 'beauty'], color: '#f472b6' },
  { keywords: ['arts', 'culture', 'theatre', 'theater', 'dance', 'literature'], color: '#c084fc' },
];

export const GENRE_FALLBACK_COLORS: readonly string[] = [
  '#6366f1',
  '#0ea5e9',
  '#84cc16',
  '#d946ef',
  '#f43f5e',
  '#64748b',
  '#2dd4bf',
  '#fb7185',
  '#a3e635',
  '#38bdf8',
];

export const GENRE_DEFAULT_COLOR = '#3b82f6';

/** h = h × 31 + code unit, wrapped to signed 32 bits; the absolute value without overflow. */
export function hashString(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(h);
}

// Keyed by the text exactly as passed; lives as long as the page (categories are few).
const cache = new Map<string, string>();

/** Colour of a category text; pass the channel's group when the programme has no category. */
export function genreColor(category: string | null | undefined): string {
  if (!category) return GENRE_DEFAULT_COLOR;
  const cached = cache.get(category);
  if (cached !== undefined) return cached;
  // toLowerCase is the locale-independent default case mapping.
  const lower = category.toLowerCase();
  let color: string | undefined;
  for (const row of GENRE_COLORS) {
    if (row.keywords.some((k) => lower.includes(k))) {
      color = row.color;
      break;
    }
  }
  color ??= GENRE_FALLBACK_COLORS[hashString(lower) % GENRE_FALLBACK_COLORS.length];
  cache.set(category, color);
  return color;
}

/** How many category texts the cache holds (for tests). */
export function genreColorCacheSize(): number {
  return cache.size;
}
