import { describe, expect, it } from 'vitest';
import { UNICODE_LOOKALIKES, foldLookalikes, readableLetters, stripDecorativeUnicode } from './lookalikes';

describe('folding', () => {
  it.each([
    ['\u02b0\u02b8', 'hy'],
    ['\u1d2c\u1d5e', 'Ag'],
    ['\u1d9c\u1dbb', 'cz'],
    ['\u00b9\u00b2\u00b3\u2070\u207f', '1230n'],
    ['\u2089\u2468\u24cf', '99Z'],
    ['\ua7f8\uab5d', 'Hl'],
  ])('folds %j to %j', (text, folded) => {
    expect(foldLookalikes(text)).toBe(folded);
  });

  it('folds every listed look-alike alone or in a name, in both folding paths, to letters that need no more folding', () => {
    for (const [letter, folded] of UNICODE_LOOKALIKES) {
      const label = `U+${letter.codePointAt(0)!.toString(16)}`;
      // The folding pattern is a character class of single code units.
      expect(letter.length, label).toBe(1);
      expect(foldLookalikes(letter), label).toBe(folded);
      expect(foldLookalikes(`x${letter}y`), label).toBe(`x${folded}y`);
      expect(readableLetters(`x${letter}y`), label).toBe(`x${folded}y`);
      expect(foldLookalikes(folded), label).toBe(folded);
    }
  });

  it('deletes what is left in the decorative ranges', () => {
    expect(stripDecorativeUnicode('a\u2122b\u24d0c\u2469d\u02ffé')).toBe('abcdé');
  });
});
