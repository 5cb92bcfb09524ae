import { describe, expect, it } from 'vitest';
import { QUALITY_TAGS, extractQualityTags } from './qualityTags';
import { seededTexts } from '../../tests/fixtures/seeded-texts';

describe('quality tags', () => {
  it.each([
    ['4K UHD', ['4K']],
    ['UHD HD', ['UHD']],
    ['Ultra Raw RAW', ['Ultra RAW']],
    ['UltraRaw', ['Ultra RAW']],
    ['HDR10 HDR', ['HDR10']],
    ['hd sd', ['HD', 'SD']],
    ['H.265 h265', ['H.265']],
    ['HDHD', []],
    ['4k_test', []],
    ['60  fps', []],
    ['DolbyVision', ['Dolby']],
    ['Pay Per View', ['PPV']],
    ['Multi Sub', ['Multi-Sub']],
    ['Dual-Audio', ['Dual Audio']],
    ['HD', ['HD']],
    ['ＨＤ', []],
  ])('%j → %j', (text, tags) => {
    expect(extractQualityTags(text)).toEqual(tags);
  });

  it('finds what testing every row in turn finds', () => {
    const naive = (text: string) => {
      const tags: string[] = [];
      const blockers: Record<string, string[]> = {
        HD: ['FHD', 'UHD', '4K', '8K'],
        UHD: ['4K', '8K'],
        RAW: ['Ultra RAW'],
        HDR: ['HDR10'],
      };
      for (const { label, pattern } of QUALITY_TAGS) {
        if (pattern.test(text) && !(blockers[label] ?? []).some((b) => tags.includes(b))) tags.push(label);
      }
      return tags;
    };
    const alphabet = [
      ' ',
      'HD',
      'R',
      '10',
      '+',
      'F',
      'U',
      '4K',
      '8K',
      'H.',
      '265',
      '264',
      '6',
      '0',
      'fps',
      'Dolby',
      'Atmos',
      'Ultra',
      'Raw',
      'Multi',
      '-',
      'Sub',
      'Pay',
      'Per',
      'View',
      'PPV',
      'x',
      'sd',
      'vip',
    ];
    for (const text of seededTexts(alphabet, 11, 4000, 8)) {
      expect(extractQualityTags(text), JSON.stringify(text)).toEqual(naive(text));
    }
  });
});
