import { describe, expect, it } from 'vitest';
import { QUALITY_TAG_PATTERN, replaceQualityMarkers, toTitleCase } from './channelName';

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
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    for (let i = 0; i < 4000; i++) {
      let text = '';
      const len = next() % 12;
      for (let j = 0; j < len; j++) text += alphabet[next() % alphabet.length];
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
