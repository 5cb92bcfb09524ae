import { describe, expect, it } from 'vitest';
import {
  GENRE_COLORS,
  GENRE_DEFAULT_COLOR,
  GENRE_FALLBACK_COLORS,
  genreColor,
  genreColorCacheSize,
  hashString,
} from './genreColors';

describe('genreColor', () => {
  it.each([
    ['Sports', '#22c55e'],
    ['Kids Sports', '#22c55e'], // the sport row comes before the kids row
    ['Science Fiction', '#a855f7'], // "science fiction" (films) before "science" (documentaries)
    ['Awards', '#a855f7'], // contains "war"
    ['Software', '#a855f7'],
    ['Drama Documentary', '#14b8a6'], // "document" before "drama"
    ['NEWS', '#ef4444'],
    ['Talk Show', '#06b6d4'],
    ['Religion', '#8b5cf6'],
    ['Arts', '#c084fc'],
    ['abc', '#f43f5e'], // hash 96354 → index 4
    ['Magazine', '#6366f1'], // hash index 0
  ])('%s → %s', (category, color) => {
    expect(genreColor(category)).toBe(color);
  });

  it.each([[''], [undefined], [null]])('empty or missing (%s) gives the default, uncached', (category) => {
    const before = genreColorCacheSize();
    expect(genreColor(category)).toBe(GENRE_DEFAULT_COLOR);
    expect(genreColorCacheSize()).toBe(before);
  });

  it('caches the text as passed: two spellings are two entries with one colour', () => {
    const before = genreColorCacheSize();
    expect(genreColor('Sports Extra')).toBe(genreColor('sports extra'));
    expect(genreColorCacheSize()).toBe(before + 2);
    genreColor('Sports Extra');
    expect(genreColorCacheSize()).toBe(before + 2);
  });

  it('hashes the lower-cased text for unknown genres', () => {
    expect(genreColor('XYZ Unknown')).toBe(GENRE_FALLBACK_COLORS[hashString('xyz unknown') % 10]);
  });

  it("colours a category by each row's keywords unless an earlier row's keyword is in it", () => {
    GENRE_COLORS.forEach((row, index) => {
      for (const keyword of row.keywords) {
        const earlier = GENRE_COLORS.slice(0, index).some((r) => r.keywords.some((k) => keyword.includes(k)));
        if (!earlier) expect(genreColor(`Late ${keyword} Special`), keyword).toBe(row.color);
      }
    });
  });

  it('spreads unknown genres over every fallback colour, none of them a genre colour', () => {
    const seen = new Set(Array.from({ length: 200 }, (_, i) => genreColor(`Zz${i}`)));
    expect([...seen].sort()).toEqual([...GENRE_FALLBACK_COLORS].sort());
    const genre = new Set([...GENRE_COLORS.map((r) => r.color), GENRE_DEFAULT_COLOR]);
    expect(GENRE_FALLBACK_COLORS.filter((c) => genre.has(c))).toEqual([]);
  });
});

describe('hashString', () => {
  it.each([
    ['', 0],
    ['a', 97],
    ['abc', 96354],
    // wraps to signed 32 bits at each step
    ['polygenelubricants', 2147483648], // h ends at −2^31: the absolute value does not overflow
    ['Aa', 2112],
    ['BB', 2112],
  ])('%j → %d', (text, hash) => {
    expect(hashString(text)).toBe(hash);
  });
});
