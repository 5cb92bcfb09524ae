import { describe, expect, test } from 'vitest';
import { parseXMLTVTime } from './xmltvTime';

describe('XMLTV time rule', () => {
  test.each([
    ['20240601120000 +0100', Date.UTC(2024, 5, 1, 11, 0, 0)],
    ['20240601120000 -0530', Date.UTC(2024, 5, 1, 17, 30, 0)],
    ['20240601120000', Date.UTC(2024, 5, 1, 12, 0, 0)],
    ['20240601120000+0200', Date.UTC(2024, 5, 1, 10, 0, 0)],
    ['20240601120000   +0000 extra', Date.UTC(2024, 5, 1, 12, 0, 0)],
    // offsets written with a colon are honoured
    ['20240601120000 +01:00', Date.UTC(2024, 5, 1, 11, 0, 0)],
    // twelve digits: seconds read as 00
    ['202406011200 +0000', Date.UTC(2024, 5, 1, 12, 0, 0)],
    ['202511210000 +0100', Date.UTC(2025, 10, 20, 23, 0, 0)],
    // before 1970 is a real time
    ['19650101000000 +0000', Date.UTC(1965, 0, 1)],
  ])('%s', (text, expected) => {
    expect(parseXMLTVTime(text)).toBe(expected);
  });

  test.each([
    ['', 0],
    ['not a time', 0],
    ['2024-06-01 12:00', 0],
    ['２０２４0601120000', 0],
  ])('no match: %j gives 0', (text, expected) => {
    expect(parseXMLTVTime(text)).toBe(expected);
  });

  test.each([
    '20241301120000 +0000',
    '20240601126100 +0000',
    '20240601250000',
    '20240601120000 +2500',
    '20240601120000 +0175',
  ])('impossible date-time %s gives no number', (text) => {
    expect(parseXMLTVTime(text)).toBeNaN();
  });

  test('the epoch itself reads as 0 (callers treat it as missing)', () => {
    expect(parseXMLTVTime('19700101000000 +0000')).toBe(0);
  });
});
