import { describe, expect, it } from 'vitest';
import {
  QUALITY_TAGS,
  QUALITY_TAG_PATTERN,
  REGIONS,
  UNICODE_LOOKALIKES,
  displayChannelName,
  displayGroupName,
  extractQualityTags,
  foldLookalikes,
  getRegion,
  groupLabel,
  groupPrefix,
  groupsByRegion,
  guideChannelKey,
  parseChannelName,
  regionOfGroup,
  replaceQualityMarkers,
  stripDecorativeUnicode,
  toTitleCase,
} from './channel';

describe('parseChannelName', () => {
  it.each([
    ['UK: BBC One HD', 'BBC One', ['HD']],
    ['US| ESPN FHD', 'ESPN', ['FHD']],
    ['SKY SPORTS MAIN EVENT 4K UHD', 'SKY Sports Main Event', ['4K']],
    ['EXYU HR: HRT 1 HD', 'Hrt 1', ['HD']],
    ['ᴜᴋ: ʙʙᴄ ᴏɴᴇ', 'BBC One', []],
    ['Discovery Ultra Raw 60fps', 'Discovery', ['Ultra RAW', '60fps']],
    ['DE: RTL HD+ | FHD', 'RTL +', ['FHD']],
    ['HD', 'HD', ['HD']],
    ['BBC One - HD', 'BBC One - HD', ['HD']],
    [' UK: BBC One', 'UK: BBC One', []],
    ['PPV 1: Boxing', '1: Boxing', ['PPV']],
    ['EXYU HR: UK: Nova', 'Nova', []],
    ['FR: TF1 HDR10+ HEVC', 'TF1 +', ['HEVC', 'HDR10']],
    ['Movie 8K UHD HD', 'Movie', ['8K']],
    ['Boxing Pay-Per-View H264 Dolby Atmos', 'Boxing', ['H.264', 'Dolby', 'Atmos', 'PPV']],
    ['Cinema Multi-Sub Dual Audio VIP', 'Cinema', ['Multi-Sub', 'Dual Audio', 'VIP']],
    ['Sport 30 fps 50fps', 'Sport', ['50fps', '30fps']],
    ['HDTV channel', 'HDTV channel', []],
    ['ⓑⓑⓒ Ⓑⓑⓒ ™ News', 'B News', []],
    ['Ⓒⓝⓝ ① News', 'C 1 News', []],
    ['ᴴᴰ Channel', 'Channel', ['HD']],
    ['Film Pay-Per-View', 'View', ['PPV']],
    ['CANAL+ /// HD ///', 'Canal+', ['HD']],
    ['NEWS (BBC)', 'News (bbc)', []],
    ['AB | CD | Name /|', 'Name', []],
  ])('%j → %j %j', (raw, name, tags) => {
    const parsed = parseChannelName(raw);
    expect(parsed.name).toBe(name);
    expect(parsed.tags).toEqual(tags);
    expect(displayChannelName(raw)).toBe(name);
  });

  it('serves repeated names from the cache', () => {
    expect(parseChannelName('UK: ITV 1 HD')).toBe(parseChannelName('UK: ITV 1 HD'));
  });
});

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
    let seed = 11;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    for (let i = 0; i < 4000; i++) {
      let text = '';
      const len = next() % 8;
      for (let j = 0; j < len; j++) text += alphabet[next() % alphabet.length];
      expect(extractQualityTags(text), JSON.stringify(text)).toEqual(naive(text));
    }
  });
});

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

  it.each([
    ['spaces', 'A' + ' '.repeat(100_000) + 'x'],
    ['short words', 'AB '.repeat(30_000) + 'x'],
    ['prefixes', 'AB: '.repeat(25_000) + 'x'],
    ['digits', '1'.repeat(100_000) + ' fpx'],
    ['a marker and spaces', 'Dolby' + ' '.repeat(100_000) + 'x'],
    ['separators and spaces', ' / '.repeat(30_000) + 'x'],
    ['leading separators', ':- |'.repeat(25_000) + 'x'],
    ['markers', 'HD '.repeat(30_000)],
  ])('gets through a long name of %s', (_name, raw) => {
    expect(typeof parseChannelName(raw).name).toBe('string');
  });

  it('cleans a name of 20,000 separators without hanging', () => {
    const raw = 'News ' + '/|'.repeat(10000);
    expect(displayChannelName(raw)).toBe('News');
  });
});

describe('folding and title case', () => {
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

  it('holds every listed look-alike', () => {
    expect(UNICODE_LOOKALIKES.size).toBe(188);
  });

  it('folds and strips in one pass as the two steps do', () => {
    const sample = 'ᴜᴋ: ʙʙᴄ ᴴᴰ ⓐ ① ⑩ ™ ¹²³ é ß ꟸ ꭜ ₀ ⁺ ᵃ ᶻ \u02ff\ua7ff\u2100';
    expect(parseChannelName(sample).tags).toEqual(extractQualityTags(stripDecorativeUnicode(foldLookalikes(sample))));
    expect(displayChannelName(sample)).toBe('BBC 1 123 é ß H h 0 + a z');
  });

  it('deletes what is left in the decorative ranges', () => {
    expect(stripDecorativeUnicode('a\u2122b\u24d0c\u2469d\u02ffé')).toBe('abcdé');
  });

  it.each([
    ['SKY SPORTS  MAIN', 'SKY Sports  Main'],
    ['A&E HISTORY', 'A&E History'],
    ['X Y ÉCOLE', 'X Y École'],
    ['STRASSE ß', 'Strasse SS'],
  ])('title-cases %j', (text, expected) => {
    expect(toTitleCase(text)).toBe(expected);
  });
});

describe('groups and regions', () => {
  it.each([
    ['UK| SPORTS', 'Sports', 'SPORTS', 'UK', 'uk'],
    ['4K| MOVIES', 'Movies', 'MOVIES', '4K', 'special'],
    ['ASIA', 'ASIA', 'ASIA', 'ASIA', 'asia'],
    ['Asia', 'Asia', 'Asia', 'ASIA', 'asia'],
    ['Sports', 'Sports', 'Sports', 'SPORTS', 'other'],
    ['X| FHD', ' FHD', 'FHD', 'X', 'other'],
    [' exyu | Kids|Toons', 'Kids|Toons', 'Kids|Toons', 'EXYU', 'eastern-eu'],
  ])('%j', (group, display, label, prefix, region) => {
    expect(displayGroupName(group)).toBe(display);
    expect(groupLabel(group)).toBe(label);
    expect(groupPrefix(group)).toBe(prefix);
    expect(regionOfGroup(group)).toBe(region);
  });

  it('groups by region in order of first occurrence', () => {
    expect([...groupsByRegion(['DE| NEWS', 'UK| MOVIES', 'DE| SPORT'])]).toEqual([
      ['western-eu', ['DE| NEWS', 'DE| SPORT']],
      ['uk', ['UK| MOVIES']],
    ]);
  });

  it('has 75 distinct prefixes and a fallback row', () => {
    const prefixes = REGIONS.flatMap((r) => r.prefixes);
    expect(new Set(prefixes).size).toBe(75);
    expect(getRegion('mars')).toMatchObject({ id: 'other', name: 'Other', flag: '??', prefixes: [] });
    expect(getRegion('apac').name).toBe('Asia-Pacific');
  });
});

describe('guideChannelKey', () => {
  it.each([
    [{ id: 'm3u-0', epgId: 'one.uk' }, 'one.uk'],
    [{ id: 'm3u-1', epgId: '' }, 'm3u-1'],
    [{ id: 'xtream-5' }, 'xtream-5'],
  ])('%j → %j', (fields, key) => {
    expect(guideChannelKey({ name: 'x', streamUrl: 'u', number: 1, ...fields })).toBe(key);
  });
});
