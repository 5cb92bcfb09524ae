import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { FIXTURES_DIR, haveRealdata } from '../../tests/realdata';
import { extractM3UAttribute, M3UReader, type M3UParseResult, parseM3U } from './m3u';
import { seededTexts } from '../../tests/fixtures/seeded-texts';
import { formPlaylist, type M3UForm } from '../../tests/fixtures/m3u/forms';

const REALDATA = path.resolve(__dirname, '../../../shared/realdata/m3u');

describe('extractM3UAttribute', () => {
  it.each([
    ['#EXTINF:-1 tvg-id="a",X', 'tvg-id', 'a'],
    ["#EXTINF:-1 TVG-ID='x',X", 'tvg-id', 'x'],
    [`#EXTINF:-1 tvg-id='single' tvg-id="double",X`, 'tvg-id', 'double'],
    ['#EXTINF:-1 tvg-logo="",X', 'tvg-logo', ''],
    ['#EXTINF:-1 x-tvg-id="tail",X', 'tvg-id', 'tail'],
    ['#EXTINF:-1 tvg-id="open,X', 'tvg-id', undefined],
    ['#EXTINF:-1 tvg-id=bare,X', 'tvg-id', undefined],
  ])('%s [%s]', (line, name, value) => {
    expect(extractM3UAttribute(line, name)).toBe(value);
  });
});

describe('parseM3U', () => {
  it('reads the first entry of the example', () => {
    const { channels } = parseM3U(
      '#EXTM3U\n#EXTINF:-1 tvg-id="one.uk" tvg-name="One" tvg-logo="" group-title="UK",One HD\nhttp://s/1.m3u8\n',
    );
    expect(channels).toEqual([
      { id: 'm3u-0', epgId: 'one.uk', name: 'One', group: 'UK', streamUrl: 'http://s/1.m3u8', number: 1 },
    ]);
  });

  it.each<[string, string, Array<Partial<{ name: string; streamUrl: string; epgId: string; group: string }>>, string?]>(
    [
      ['commas in the title', '#EXTINF:-1,News, Weather\nhttp://a\n', [{ name: 'Weather' }]],
      ['no name and no comma', '#EXTINF:-1\nhttp://a\n', [{ name: 'Channel 1' }]],
      ['lower-case #extinf', '#extinf:-1,A\nhttp://a\n', []],
      ['two entry lines before one URL', '#EXTINF:-1,First\n#EXTINF:-1,Second\nhttp://a\n', [{ name: 'First' }]],
      ['a last entry without URL', '#EXTINF:-1,A\nhttp://a\n#EXTINF:-1,B\n\n#EXTVLCOPT:x=y\n', [{ name: 'A' }]],
      [
        'option lines and blanks between entry and URL',
        '#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=Foo, Bar\n\n   \n  http://a/x  \n',
        [{ name: 'A', streamUrl: 'http://a/x' }],
      ],
      [
        'CRLF endings',
        '#EXTM3U x-tvg-url="http://g/e.xml"\r\n#EXTINF:-1 tvg-id="i",A\r\nhttp://a\r\n',
        [{ name: 'A', epgId: 'i', streamUrl: 'http://a' }],
        'http://g/e.xml',
      ],
      [
        'a lone carriage return',
        '#EXTINF:-1,A\rhttp://x\nhttp://a\n',
        [{ name: 'A\rhttp://x', streamUrl: 'http://a' }],
      ],
      ['no header', '#EXTINF:-1,A\nhttp://a', [{ name: 'A' }]],
      [
        'a byte-order mark before the header',
        '\uFEFF#EXTM3U x-tvg-url="http://g/e.xml"\n#EXTINF:-1,A\nhttp://a\n',
        [{ name: 'A' }],
        'http://g/e.xml',
      ],
      ['a space before the header', ' #EXTM3U x-tvg-url="http://g/e.xml"\n#EXTINF:-1,A\nhttp://a\n', [{ name: 'A' }]],
      ['an empty x-tvg-url', '#EXTM3U x-tvg-url=""\n', []],
      ['empty attributes', '#EXTINF:-1 tvg-id="" group-title="" tvg-name="",T\nhttp://a\n', [{ name: 'T' }]],
      [
        'a very long URL',
        `#EXTINF:-1,Long\nhttp://a/${'q'.repeat(5000)}?x=1\n`,
        [{ name: 'Long', streamUrl: `http://a/${'q'.repeat(5000)}?x=1` }],
      ],
      ['text without entries', 'hello\nworld', []],
      ['an empty text', '', []],
    ],
  )('%s', (_name, text, expected, epgUrl) => {
    const result = parseM3U(text);
    expect(result.channels).toMatchObject(expected);
    expect(result.channels).toHaveLength(expected.length);
    expect(result.epgUrl).toBe(epgUrl);
  });

  it('numbers entries by their position and leaves absent fields out', () => {
    const { channels } = parseM3U('#EXTINF:-1,A\nhttp://a\n#EXTINF:-1\nhttp://b\n');
    expect(channels.map((c) => [c.id, c.number, c.name])).toEqual([
      ['m3u-0', 1, 'A'],
      ['m3u-1', 2, 'Channel 2'],
    ]);
    expect(Object.keys(channels[0]).sort()).toEqual(['id', 'name', 'number', 'streamUrl']);
  });

  it('reads entry attributes as extractM3UAttribute does', () => {
    const tokens = ['tvg-id=', 'TVG-NAME=', 'x-tvg-logo=', 'Group-Title=', '"', '"', "'", 'v', ',', ' '];
    for (const attributes of seededTexts(tokens, 5, 3000, 14)) {
      const line = '#EXTINF:-1 ' + attributes;
      const [channel] = parseM3U(`${line}\nhttp://a\n`).channels;
      const attr = (name: string) => extractM3UAttribute(line, name) || undefined;
      const comma = line.lastIndexOf(',');
      const title = comma < 0 ? '' : line.slice(comma + 1).trim();
      expect(channel, line).toEqual({
        id: 'm3u-0',
        name: attr('tvg-name') ?? (title || 'Channel 1'),
        streamUrl: 'http://a',
        number: 1,
        ...(attr('tvg-id') && { epgId: attr('tvg-id') }),
        ...(attr('tvg-logo') && { logo: attr('tvg-logo') }),
        ...(attr('group-title') && { group: attr('group-title') }),
      });
    }
  });

  // The second entry of each provider form; every entry of the playlist reads the same way.
  it.each<[M3UForm, Record<string, unknown>]>([
    [
      'four attributes',
      { epgId: 'ch1.uk', name: 'Channel 1 HD', logo: 'http://logo.example/1.png', group: 'US| SPORTS' },
    ],
    ['plain', { name: 'Channel 1 HD' }],
    ['only tvg-chno', { name: 'Channel 1 HD' }],
    [
      'single-quoted',
      { epgId: 'ch1.uk', name: 'Channel 1 HD', logo: 'http://logo.example/1.png', group: 'US| SPORTS' },
    ],
    ['crlf', { epgId: 'ch1.jp', name: 'Channel 1 HD' }],
  ])('reads a playlist of %s entries', (form, second) => {
    const { channels } = parseM3U(formPlaylist(form, 2000));
    expect(channels).toHaveLength(2000);
    expect(channels[1]).toEqual({
      id: 'm3u-1',
      number: 2,
      streamUrl: 'http://stream.example:8080/live/u/p/100001.m3u8',
      ...second,
    });
    expect(channels[1999].name).toBe('Channel 1999 HD');
  });

  it('reads no attribute of a later line into an entry without one', () => {
    const { channels } = parseM3U(
      '#EXTINF:-1 tvg-id="open,A\nhttp://a\n#EXTINF:-1,B\nhttp://b" group-title="G"\n' +
        '#EXTINF:-1 tvg-id="c" tvg-name="C" tvg-logo="l" group-title="g",C\nhttp://c\n',
    );
    expect(channels.map((c) => [c.name, c.epgId, c.group])).toEqual([
      ['A', undefined, undefined],
      ['B', undefined, undefined],
      ['C', 'c', 'g'],
    ]);
  });

  it('finishes on many entries without any URL', () => {
    expect(parseM3U('#EXTINF:-1,x\n'.repeat(50_000)).channels).toEqual([]);
  });

  // Our small copy of the quirks of the real playlists below: CRLF lines, a blank line, white
  // space around the URL and the name, commas inside quoted user agents.
  it('reads a playlist with CRLF lines and quoted user agents holding commas', () => {
    const { channels, epgUrl } = parseM3U(readFileSync(path.join(FIXTURES_DIR, 'm3u/crlf-quoted-agents.m3u'), 'utf8'));
    expect(epgUrl).toBeUndefined();
    expect(channels.map((c) => [c.name, c.streamUrl])).toEqual([
      ['BBC One', 'http://stream.example/bbc1.m3u8'],
      ['Sky News', 'http://stream.example/sky.m3u8'],
      ['ITV', 'http://stream.example/itv.m3u8'],
    ]);
  });

  const REAL_PLAYLISTS = ['uk_2022-02.m3u', 'jp_2025.m3u', 'channels_us_crlf_2021-07.m3u', 'cn_2022-02.m3u'];
  const haveReal = haveRealdata(
    REAL_PLAYLISTS.map((f) => 'm3u/' + f),
    'the real playlist tests',
  );

  it.runIf(haveReal).each([
    ['uk_2022-02.m3u', 202],
    ['jp_2025.m3u', 34],
    ['channels_us_crlf_2021-07.m3u', 3464],
    ['cn_2022-02.m3u', 1479],
  ])('reads the real playlist %s', (file, entries) => {
    const { channels, epgUrl } = parseM3U(readFileSync(path.join(REALDATA, file), 'utf8'));
    expect(channels).toHaveLength(entries);
    expect(epgUrl).toBeUndefined();
    for (const c of channels) {
      expect(c.streamUrl).not.toMatch(/^#|\r|^\s|\s$/);
      expect(c.name).not.toMatch(/\r/);
    }
  });

  it.runIf(haveReal)('keeps commas inside quoted user agents out of the names', () => {
    const { channels } = parseM3U(readFileSync(path.join(REALDATA, 'uk_2022-02.m3u'), 'utf8'));
    expect(channels.every((c) => !c.name.includes('Mozilla'))).toBe(true);
  });
});

describe('M3UReader', () => {
  // A header, a CRLF line, two entry lines before one URL, option and blank lines, a cut-off
  // multi-line entry and a last entry with no URL and no final line feed.
  const text =
    '\ufeff#EXTM3U x-tvg-url="http://g/e.xml"\r\n' +
    '#EXTINF:-1 tvg-id="a.uk" group-title="UK",Ä One\r\n\r\n#EXTVLCOPT:http-user-agent=x\n  http://s/1  \n' +
    "#EXTINF:-1 tvg-name='Two',T\n#EXTINF:-1,Ignored\n\n#x\nhttp://s/2\n" +
    '#EXTINF:-1,News, Weather\nhttp://s/3\n#extinf:-1,lower\nhttp://s/4\n#EXTINF:-1 no comma';
  const whole = parseM3U(text);
  const inPieces = (cuts: number[]) => {
    const reader = new M3UReader();
    let from = 0;
    for (const at of [...cuts, text.length]) {
      reader.push(text.slice(from, at));
      from = at;
    }
    return reader.end();
  };

  it('reads the fixture as expected', () => {
    expect(whole.epgUrl).toBe('http://g/e.xml');
    expect(whole.channels.map((c) => [c.name, c.streamUrl])).toEqual([
      ['Ä One', 'http://s/1'],
      ['Two', 'http://s/2'],
      ['Weather', 'http://s/3'],
    ]);
  });

  it('gives exactly the whole parse for a cut at every place and for single characters', () => {
    for (let at = 0; at <= text.length; at++) expect(inPieces([at]), `cut at ${at}`).toEqual(whole);
    expect(inPieces([...text].map((_, i) => i))).toEqual(whole);
  });

  describe('a 20 MB body without a line feed, in 16 KB pieces', () => {
    // Characters searched for a line feed, by every search the reader makes: a reader that
    // searched its carried text again at each piece searches some 13 billion here.
    function searchedWhileReading(body: string): [M3UParseResult, number] {
      const indexOf = String.prototype.indexOf;
      let searched = 0;
      String.prototype.indexOf = function (this: string, what: string, from = 0) {
        const at = indexOf.call(this, what, from);
        if (what === '\n') searched += (at < 0 ? this.length : at + 1) - Math.max(0, from);
        return at;
      };
      try {
        const reader = new M3UReader();
        for (let at = 0; at < body.length; at += 16 * 1024) reader.push(body.slice(at, at + 16 * 1024));
        return [reader.end(), searched];
      } finally {
        String.prototype.indexOf = indexOf;
      }
    }
    const MB20 = 20 * 1024 * 1024;

    it.each([
      ['a CR-only list', () => formPlaylist('crlf', 140_000).replaceAll('\n', '')],
      ['one long line, then a last entry', () => 'x'.repeat(MB20) + '\n#EXTINF:-1,Last\nhttp://s/last'],
    ])('%s is searched a few times over at most, and read as one parse reads it', (_what, make) => {
      const body = make();
      expect(body.length).toBeGreaterThan(MB20 - 4096);
      const [result, searched] = searchedWhileReading(body);
      expect(searched).toBeLessThan(4 * body.length);
      expect(result).toEqual(parseM3U(body));
    });
  });

  it('gives exactly the whole parse of a large generated list cut in uneven pieces', () => {
    for (const form of ['four attributes', 'crlf'] as const) {
      const big = formPlaylist(form, 3000);
      const reader = new M3UReader();
      for (let at = 0, step = 1; at < big.length; at += step, step = ((step * 7 + 3) % 4099) + 1)
        reader.push(big.slice(at, at + step));
      expect(reader.end()).toEqual(parseM3U(big));
    }
  });
});
