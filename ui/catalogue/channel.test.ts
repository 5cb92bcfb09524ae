import { describe, expect, it } from 'vitest';
import { channelQualityTags, displayChannelName, guideChannelKey, parseChannelName } from './channel';
import { foldLookalikes, stripDecorativeUnicode } from './lookalikes';
import { extractQualityTags } from './qualityTags';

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
    // Before the name is parsed (uncached) and after (from the cache), the tags agree.
    expect(channelQualityTags(raw)).toEqual(tags);
    const parsed = parseChannelName(raw);
    expect(channelQualityTags(raw)).toEqual(tags);
    expect(parsed.name).toBe(name);
    expect(parsed.tags).toEqual(tags);
    expect(displayChannelName(raw)).toBe(name);
  });

  it('serves repeated names from the cache', () => {
    expect(parseChannelName('UK: ITV 1 HD')).toBe(parseChannelName('UK: ITV 1 HD'));
  });
});

describe('long names', () => {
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

describe('look-alike letters in names', () => {
  it('folds and strips in one pass as the two steps do', () => {
    const sample = 'ᴜᴋ: ʙʙᴄ ᴴᴰ ⓐ ① ⑩ ™ ¹²³ é ß ꟸ ꭜ ₀ ⁺ ᵃ ᶻ \u02ff\ua7ff\u2100';
    expect(parseChannelName(sample).tags).toEqual(extractQualityTags(stripDecorativeUnicode(foldLookalikes(sample))));
    expect(displayChannelName(sample)).toBe('BBC 1 123 é ß H h 0 + a z');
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
