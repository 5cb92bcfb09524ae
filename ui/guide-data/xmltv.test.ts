import { describe, expect, test } from 'vitest';
import { ProgrammeByteSplitter, batchDocument } from './byteSplitter';
import { XMLTVStreamParser, parseXMLTV } from './xmltv';
import { generateGuideText } from '../../tests/fixtures/xmltv/generate.mjs';

const doc = (body: string, head = '') => `<?xml version="1.0"?>${head}<tv>${body}</tv>`;
const prog = (attrs: string, inner = '<title>T</title>') => `<programme ${attrs}>${inner}</programme>`;
const std = 'start="20240601120000 +0000" stop="20240601130000 +0000"';

function programs(text: string) {
  return new Map(parseXMLTV(text));
}

describe('worker parse', () => {
  test('reads the programme record with its offsets', () => {
    const map = programs(
      doc(
        prog(
          'channel="ch1" start="20240601120000 +0200" stop="20240601130000 +0200"',
          '<title lang="en">News</title><desc lang="en">Daily news</desc><category>News</category>',
        ),
      ),
    );
    expect(map.get('ch1')).toEqual([
      {
        id: 'ch1-1717236000000',
        channelId: 'ch1',
        title: 'News',
        description: 'Daily news',
        startTime: 1717236000000,
        endTime: 1717239600000,
        category: 'News',
      },
    ]);
  });

  test.each([
    [
      'two titles: the first counts',
      '<title lang="en">News</title><title lang="fr">Nouvelles</title>',
      { title: 'News' },
    ],
    ['no title', '<desc>d</desc>', { title: 'No Title', description: 'd' }],
    ['empty title and empty desc', '<title></title><desc></desc>', { title: 'No Title' }],
    [
      'three categories: the first counts',
      '<title>T</title><category>A</category><category>B</category><category>C</category>',
      { title: 'T', category: 'A' },
    ],
    [
      'entities and character references',
      '<title>Caf&#233; &amp; Bar &#xE9;&lt;&gt;&quot;&apos;</title>',
      { title: 'Café & Bar é<>"\'' },
    ],
    ['an escaped reference stays written', '<title>Caf&amp;#233;</title>', { title: 'Caf&#233;' }],
    ['HTML names stay as written', '<title>A&nbsp;B &copy;</title>', { title: 'A&nbsp;B &copy;' }],
    ['CDATA is literal', '<title><![CDATA[Tom & Jerry &amp; <b>]]></title>', { title: 'Tom & Jerry &amp; <b>' }],
    ['texts are trimmed', '<title>\n      Morning\n      Show\n    </title>', { title: 'Morning\n      Show' }],
    [
      'child elements are ignored',
      '<title>T</title><credits><actor>A</actor></credits><icon src="x"/>',
      { title: 'T' },
    ],
  ])('%s', (_name, inner, expected) => {
    const [p] = programs(doc(prog(`channel="c" ${std}`, inner))).get('c')!;
    expect({ title: p.title, description: p.description, category: p.category }).toEqual({
      description: undefined,
      category: undefined,
      ...expected,
    });
    // absent optional fields are absent, not undefined
    for (const field of ['description', 'category'] as const) {
      expect(field in p).toBe(field in expected);
    }
  });

  test.each([
    ['twelve-digit stop is read', `channel="c" start="202406011200 +0000" stop="202406011300 +0000"`, 1],
    ['empty channel is skipped', `channel="" ${std}`, 0],
    ['missing channel is skipped', std, 0],
    ['missing stop is skipped', 'channel="c" start="20240601120000 +0000"', 0],
    ['epoch start is skipped', 'channel="c" start="19700101000000 +0000" stop="20240601130000"', 0],
    ['impossible month is skipped', 'channel="c" start="20241301120000" stop="20240601130000"', 0],
    ['reversed times stay', 'channel="c" start="20240601130000" stop="20240601120000"', 1],
  ])('%s', (_name, attrs, count) => {
    expect(programs(doc(prog(attrs))).get('c')?.length ?? 0).toBe(count);
  });

  test('channel order follows first programmes; lists sort stably by start', () => {
    const t = (h: number, title: string, ch: string) =>
      prog(
        `channel="${ch}" start="20240601${String(h).padStart(2, '0')}0000" stop="20240601230000"`,
        `<title>${title}</title>`,
      );
    const result = parseXMLTV(doc(t(14, 'a2', 'a') + t(9, 'b1', 'b') + t(10, 'a1', 'a') + t(10, 'a1-dup', 'a')));
    expect(result.map(([k, l]) => [k, l.map((p) => p.title)])).toEqual([
      ['a', ['a1', 'a1-dup', 'a2']],
      ['b', ['b1']],
    ]);
    // duplicates keep the same id; nothing is de-duplicated
    expect(result[0][1][0].id).toBe(result[0][1][1].id);
  });

  test.each([
    ['empty text', ''],
    ['not XML', 'hello world, this is no guide at all'],
    ['HTML error page', '<html><body><h1>502 Bad Gateway</h1></body></html>'],
    ['no tv element', `<guide>${prog(`channel="c" ${std}`)}</guide>`],
    ['programme nested below tv', doc(`<group>${prog(`channel="c" ${std}`)}</group>`)],
  ])('%s gives an empty result', (_name, text) => {
    expect(parseXMLTV(text)).toEqual([]);
  });

  test('comments, processing instructions and channel elements around programmes are skipped', () => {
    const text = doc(
      `<!-- <programme channel="x" ${std}> --><?pi a>b?><channel id="c"><display-name>C &gt; D</display-name></channel>` +
        prog(`channel="c" ${std}`) +
        `<channel id="e" note='a > b'/>` +
        prog(`channel="e" ${std}`),
    );
    expect([...programs(text).keys()]).toEqual(['c', 'e']);
  });

  test.each([
    [
      'self-closed programme before a full one',
      `<programme channel="a" ${std}/>` + prog(`channel="b" ${std}`),
      ['No Title', 'T'],
    ],
    [
      'end tag inside a comment',
      prog(`channel="a" ${std}`, '<title>T</title><!-- </programme> -->') + prog(`channel="b" ${std}`),
      ['T', 'T'],
    ],
    [
      'end tag inside CDATA',
      prog(`channel="a" ${std}`, '<title><![CDATA[x</programme>y]]></title>') + prog(`channel="b" ${std}`),
      ['x</programme>y', 'T'],
    ],
  ])('%s', (_name, body, titles) => {
    expect(parseXMLTV(doc(body)).map(([, l]) => l[0].title)).toEqual(titles);
  });

  test('DOCTYPE entities expand; external entities and deep nesting fail', () => {
    const head = '<!DOCTYPE tv [<!ENTITY show "The Show">]>';
    expect(programs(doc(prog(`channel="c" ${std}`, '<title>&show;</title>'), head)).get('c')![0].title).toBe(
      'The Show',
    );
    expect(() =>
      parseXMLTV(doc(prog(`channel="c" ${std}`), '<!DOCTYPE tv [<!ENTITY ext SYSTEM "http://x/e">]>')),
    ).toThrow();
    const deep = '<a>'.repeat(120) + '</a>'.repeat(120);
    expect(() => parseXMLTV(doc(prog(`channel="c" ${std}`, `<title>T</title>${deep}`)))).toThrow(
      'Maximum nested tags exceeded',
    );
    expect(() => parseXMLTV(doc(`<channel id="c">${deep}</channel>`))).toThrow('Maximum nested tags exceeded');
  });

  test('a huge expansion of a declared entity fails the parse', () => {
    const big = 'x'.repeat(9000);
    const head = `<!DOCTYPE tv [<!ENTITY big "${big}">]>`;
    const body = Array.from({ length: 12 }, () => prog(`channel="c" ${std}`, '<title>&big;</title>')).join('');
    expect(() => parseXMLTV(doc(body, head))).toThrow(/expansion/);
  });

  test('pieces cut anywhere give the same result as the whole text', () => {
    const text = generateGuideText({ channels: 5, days: 1, programmesPerDay: 12, seed: 3 });
    const whole = parseXMLTV(text);
    for (const size of [1, 7, 100, 4096]) {
      const parser = new XMLTVStreamParser();
      for (let i = 0; i < text.length; i += size) parser.push(text.slice(i, i + size));
      expect([...parser.finish()]).toEqual(whole);
    }
    expect(whole.reduce((n, [, l]) => n + l.length, 0)).toBe(60);
  });

  test('the splitter hands on whole elements in batches', () => {
    const batches: string[] = [];
    const splitter = new ProgrammeByteSplitter((bytes, prelude) => batches.push(batchDocument(bytes, prelude)), 10);
    splitter.push(new TextEncoder().encode(doc(prog(`channel="a" ${std}`) + prog(`channel="b" ${std}`))));
    splitter.end();
    expect(batches).toEqual([`<tv>${prog(`channel="a" ${std}`)}</tv>`, `<tv>${prog(`channel="b" ${std}`)}</tv>`]);
  });
});
