import { describe, expect, it } from 'vitest';
import { QUALITY_TAG_PATTERN, replaceQualityMarkers, toTitleCase } from './channelName';
import { seededTexts } from '../../tests/fixtures/seeded-texts';

describe('marker removal', () => {
  const viaPattern = (text: string) => text.replace(QUALITY_TAG_PATTERN, ' ');

  it('finds the same matches as the pattern', () => {
    const alphabet = [
      ' ',
      '/',
      '|',
      'HD',
      'fps',
      '6',
      '0',
      'x',
      'Dolby',
      'Atmos',
      '+',
      '\u00a0',
      'Ultra',
      'Raw',
      '_',
      '-',
    ];
    for (const text of seededTexts(alphabet, 7, 4000, 12)) {
      expect(replaceQualityMarkers(text), JSON.stringify(text)).toBe(viaPattern(text));
    }
  });

  it.each([
    ['/|'.repeat(10000) + 'x', '/|'.repeat(10000) + 'x'],
    [' '.repeat(20000) + 'HD', ' '],
    ['A' + '/'.repeat(20000) + ' HD /', 'A '],
    ['9'.repeat(20000) + ' fpx', '9'.repeat(20000) + ' fpx'],
  ])('handles long separator runs (%#)', (text, expected) => {
    expect(replaceQualityMarkers(text)).toBe(expected);
  });
});

describe('title case', () => {
  it.each([
    ['SKY SPORTS  MAIN', 'SKY Sports  Main'],
    ['A&E HISTORY', 'A&E History'],
    ['X Y ÉCOLE', 'X Y École'],
    ['STRASSE ß', 'Strasse SS'],
  ])('title-cases %j', (text, expected) => {
    expect(toTitleCase(text)).toBe(expected);
  });
});
