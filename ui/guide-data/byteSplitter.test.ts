// @vitest-environment jsdom
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { describe, expect, test } from 'vitest';
import { MAX_PENDING_BYTES, ProgrammeByteSplitter } from './byteSplitter';
import { ProgrammeBatchReader, ProgrammeCollector, parseXMLTV, parseXMLTVOnMainThread } from './xmltv';
import { Inflate } from '../platform/inflate';
import { generateGuideText } from '../../tests/fixtures/xmltv/generate.mjs';
import { MALFORMED_PROGRAMMES } from '../../tests/fixtures/xmltv/malformed';
import { fixtureFiles, realdataFiles } from '../../tests/realdata';

const doc = (body: string, head = '') => `<?xml version="1.0"?>${head}<tv>${body}</tv>`;
const prog = (attrs: string, inner = '<title>T</title>') => `<programme ${attrs}>${inner}</programme>`;
const std = (h: number) =>
  `start="20240601${String(h).padStart(2, '0')}0000 +0000" stop="20240601${String(h + 1).padStart(2, '0')}0000 +0000"`;

/** The guide as the streamed worker load reads it: raw bytes cut, each batch decoded and parsed. */
function viaBytes(bytes: Uint8Array, pieceSize: number, batchLimit?: number) {
  const reader = new ProgrammeBatchReader();
  const collector = new ProgrammeCollector();
  const decoder = new TextDecoder('utf-8');
  const splitter = new ProgrammeByteSplitter((batch, prelude) => {
    reader.read(prelude + '<tv>' + decoder.decode(batch) + '</tv>', (p) => collector.add(p));
  }, batchLimit);
  for (let i = 0; i < bytes.length; i += pieceSize) splitter.push(bytes.slice(i, i + pieceSize));
  splitter.end();
  return [...collector.finish()];
}

const documents: Array<[string, string]> = [
  ['a generated guide', generateGuideText({ channels: 4, days: 1, programmesPerDay: 10, seed: 5 })],
  [
    'non-ASCII texts and a byte order mark',
    '\ufeff' + doc(prog(`channel="é" ${std(1)}`, '<title>Café — 東京 😀</title><desc>Ünï</desc>')),
  ],
  [
    'comments, CDATA and instructions that hold markup',
    doc(
      '<!-- <programme channel="x" ' +
        std(1) +
        '></programme> -->' +
        prog(
          `channel="a" ${std(2)}`,
          '<title><![CDATA[a </programme> b]]></title><!-- </programme> --><?pi </programme>?>',
        ) +
        prog(`channel="a" ${std(3)}`),
    ),
  ],
  [
    'programmes that are not direct children of tv are skipped',
    doc(
      `<channel id="a"><programme channel="n" ${std(1)}><title>N</title></programme></channel>` +
        prog(`channel="a" ${std(4)}`) +
        '  \n ' +
        prog(`channel="b" ${std(5)}`),
    ),
  ],
  [
    'declared entities',
    doc(prog(`channel="a" ${std(1)}`, '<title>&big; &amp;#233; &nbsp;</title>'), '<!DOCTYPE tv [<!ENTITY big "Big">]>'),
  ],
  [
    'self-closing and attribute quotes holding ">"',
    doc(`<programme channel="a" ${std(1)}/>` + prog(`channel="b" title='x>y' ${std(2)}`)),
  ],
  [
    'end tags with white space and children named like programme',
    doc(
      `<programme channel="a" ${std(1)}><title>T</title></programme \n>` +
        prog(`channel="b" ${std(2)}`, '<programmeinfo>x</programmeinfo><title>U</title></programmeinfo-not>') +
        prog(`channel="c" ${std(3)}`, '<title>V</title>'),
    ),
  ],
  ['a cut-off document', doc(prog(`channel="a" ${std(1)}`) + prog(`channel="a" ${std(2)}`)).slice(0, -30)],
];

describe('byte cutter', () => {
  test.each(documents)('%s reads as the text parse does, in pieces of any size', (_name, text) => {
    const bytes = new TextEncoder().encode(text);
    const expected = parseXMLTV(text.replace(/^\ufeff/, ''));
    for (const size of [1, 3, 7, 100, 1 << 20]) {
      for (const limit of [1, undefined]) expect(viaBytes(bytes, size, limit)).toEqual(expected);
    }
  });

  test('batches grow to their limit however small the pieces', () => {
    const text = generateGuideText({ channels: 3, days: 1, programmesPerDay: 40, seed: 2 });
    const bytes = new TextEncoder().encode(text);
    const sizes: number[] = [];
    const splitter = new ProgrammeByteSplitter((batch) => sizes.push(batch.length), 8192);
    for (let i = 0; i < bytes.length; i += 100) splitter.push(bytes.slice(i, i + 100));
    splitter.end();
    expect(sizes.length).toBeGreaterThan(2);
    for (const size of sizes.slice(0, -1)) expect(size).toBeGreaterThanOrEqual(8192);
    expect(viaBytes(bytes, 100, 8192)).toEqual(parseXMLTV(text));
  });

  test('deep nesting fails as the text parse does', () => {
    const deep = '<a>'.repeat(120) + '</a>'.repeat(120);
    const bytes = new TextEncoder().encode(doc(`<channel id="c">${deep}</channel>`));
    expect(() => viaBytes(bytes, 4096)).toThrow('Maximum nested tags exceeded');
  });
});

describe('a malformed programme costs only itself', () => {
  const good = (channel: string, h: number) => prog(`channel="${channel}" ${std(h)}`, `<title>${channel}${h}</title>`);
  const titles = (map: Array<[string, Array<{ title: string }>]>) =>
    map.flatMap(([, l]) => l.map((p) => p.title)).sort();
  const wellFormed = ['a1', 'a3', 'b2', 'b5', 'c4'];

  test.each(MALFORMED_PROGRAMMES.map((m) => [m.name, m] as const))('%s', (_name, m) => {
    const text = doc(
      good('a', 1) + good('b', 2) + m.element('channel="bad"') + '\n' + good('a', 3) + good('c', 4) + good('b', 5),
    );
    const expected = [...wellFormed, ...(m.readable ? [m.name.includes('&') ? 'Tom & Jerry' : 'Film'] : [])].sort();
    // The worker's parse of the whole text, and the streamed cut with each batch parsed apart.
    expect(titles(parseXMLTV(text))).toEqual(expected);
    const bytes = new TextEncoder().encode(text);
    for (const size of [1, 7, 100, 1 << 20]) {
      for (const limit of [1, undefined]) expect(titles(viaBytes(bytes, size, limit))).toEqual(expected);
    }
  });

  test('the programmes after one are handed on as they arrive, not held to the end', () => {
    for (const m of MALFORMED_PROGRAMMES) {
      const after = Array.from({ length: 50 }, (_, i) => good('c', i % 20)).join('\n');
      // Channels after the programmes, as some guides put them: the document goes on.
      const channels = Array.from(
        { length: 50 },
        (_, i) => `<channel id="c${i}"><display-name>C</display-name></channel>`,
      );
      const bytes = new TextEncoder().encode(
        doc(good('a', 1) + m.element('channel="bad"') + after + channels.join('')),
      );
      let handed = 0;
      const splitter = new ProgrammeByteSplitter((batch) => {
        handed += new TextDecoder().decode(batch).split('<title>c').length - 1;
      }, 1);
      for (let i = 0; i < bytes.length; i += 64) splitter.push(bytes.slice(i, i + 64));
      expect([m.name, handed]).toEqual([m.name, 50]);
      splitter.end();
    }
  });

  test('what never closes is held up to its bound, then dropped alone, and the cut goes on', () => {
    const element = good('c', 1);
    const count = Math.ceil((MAX_PENDING_BYTES * 1.5) / element.length);
    const bytes = new TextEncoder().encode(doc('<!-- never closed' + element.repeat(count)));
    let handed = 0;
    const splitter = new ProgrammeByteSplitter((batch) => (handed += batch.length / element.length), 1 << 16);
    const piece = 1 << 16;
    for (let i = 0; i < bytes.length; i += piece) splitter.push(bytes.subarray(i, i + piece));
    // Past the bound, the programmes are handed on while the body still comes.
    expect(handed).toBeGreaterThanOrEqual(count - Math.ceil((2 * piece) / element.length));
    splitter.end();
    expect(handed).toBe(count);
  });

  test('a document cut off inside a comment, a tag or a programme keeps what came before', () => {
    const head = doc(good('a', 1) + good('b', 2)).replace('</tv>', '');
    for (const tail of ['<!-- never closed', '<channel id="x', `<programme channel="c" ${std(3)}><title>c3`, '<<<<']) {
      const bytes = new TextEncoder().encode(head + tail);
      for (const size of [1, 100]) expect([tail, titles(viaBytes(bytes, size))]).toEqual([tail, ['a1', 'b2']]);
    }
  });
});

const samples = [
  ...fixtureFiles('xmltv/quirks', /\.xml(\.gz)?$/),
  ...realdataFiles('xmltv', /\.xml(\.gz)?$/, 'the byte cutter over the real guides'),
];

describe('byte cutter on guides with quirks, ours and real ones', () => {
  test.each(samples.map((f) => [path.basename(f), f]))('%s', (_name, file) => {
    let bytes: Uint8Array = fs.readFileSync(file);
    if (file.endsWith('.gz')) bytes = zlib.gunzipSync(bytes);
    const expected = parseXMLTV(new TextDecoder('utf-8').decode(bytes));
    expect(viaBytes(bytes, 1 << 20)).toEqual(expected);
  });
});

/**
 * Malformed forms against a parse that is not the cut: the page's DOMParser reading the same
 * guide with every fault taken out by hand (`oracle`: what the piece leaves, or the piece itself
 * when it is no fault). The cut must give exactly that: each fault costs only the programme it
 * is in (none when it stands between programmes), and nothing that is well formed is lost.
 */
describe('malformed forms against the DOMParser reading of the guide without their faults', () => {
  const p = (channel: string, h: number, inner = '') =>
    `<programme channel="${channel}" ${std(h)}><title>${channel}${h}</title>${inner}</programme>`;
  const channel = (id: string) => `<channel id="${id}"><display-name>${id}</display-name></channel>`;
  const forms: Array<{ name: string; piece: string; oracle: string }> = [
    { name: "a stray '<!--' in a description", piece: p('x', 1, '<desc>a <!-- b</desc>'), oracle: '' },
    { name: "a stray '<![CDATA[' in a description", piece: p('x', 1, '<desc><![CDATA[cut</desc>'), oracle: '' },
    { name: "a stray '<?' in a description", piece: p('x', 1, '<desc>what <? now</desc>'), oracle: '' },
    {
      name: "a stray '<!--' closed by a comment programmes later",
      piece: p('x', 1, '<desc>a <!-- b</desc>') + p('y', 2) + p('z', 3, '<desc>d<!-- note --></desc>'),
      oracle: p('y', 2) + p('z', 3, '<desc>d<!-- note --></desc>'),
    },
    {
      name: "a stray '<![CDATA[' closed by a CDATA section programmes later",
      piece: p('x', 1, '<desc><![CDATA[cut</desc>') + p('y', 2, '<desc><![CDATA[fine]]></desc>'),
      oracle: p('y', 2, '<desc><![CDATA[fine]]></desc>'),
    },
    { name: "a stray '<!--' between programmes", piece: '<!-- never closed', oracle: '' },
    { name: 'an unclosed child of a channel', piece: '<channel id="a"><icon src="x"></channel>', oracle: '' },
    {
      name: '101 channels with an unclosed child',
      piece: '<channel id="a"><icon src="x"></channel>'.repeat(101),
      oracle: '',
    },
    {
      name: 'a channel never closed',
      piece: '<channel id="z"><display-name>Z</display-name>',
      oracle: '',
    },
    { name: 'a stray end tag between programmes', piece: '</desc></programme></channel>', oracle: '' },
    {
      name: "a closed CDATA section holding '<programme'",
      piece: p('x', 1, '<desc><![CDATA[see <programme guide>]]></desc>'),
      oracle: p('x', 1, '<desc><![CDATA[see <programme guide>]]></desc>'),
    },
    {
      name: 'a closed comment holding a whole programme',
      piece: p('x', 1, `<!-- <programme channel="n" ${std(5)}></programme> -->`),
      oracle: p('x', 1, `<!-- <programme channel="n" ${std(5)}></programme> -->`),
    },
    {
      name: 'a programme commented out between programmes',
      piece: `<!-- ${p('n', 5)} -->`,
      oracle: `<!-- ${p('n', 5)} -->`,
    },
  ];
  const guide = (middle: string) =>
    `<?xml version="1.0"?>\n<tv>${channel('a')}${channel('b')}\n${p('a', 1)}${p('b', 2, '<desc>d</desc>')}\n${middle}\n` +
    `${p('a', 3)}${p('c', 4, '<category>News</category>')}${p('b', 5)}\n${channel('c')}</tv>\n`;
  const sizes = [1, 7, 100, 4096, 1 << 20];

  test.each(forms.map((f) => [f.name, f] as const))('%s', (_name, form) => {
    const expected = [...parseXMLTVOnMainThread(guide(form.oracle))];
    expect(expected.length).toBeGreaterThan(2);
    const bytes = new TextEncoder().encode(guide(form.piece));
    for (const size of sizes) expect([size, viaBytes(bytes, size)]).toEqual([size, expected]);
  });

  test('a gzip guide with a byte after its stream keeps the whole guide', () => {
    const text = guide(forms[0].piece);
    const expected = [...parseXMLTVOnMainThread(guide(''))];
    const gzip = Buffer.concat([zlib.gzipSync(text), Buffer.from('\n')]);
    for (const size of sizes) {
      const inflate = new Inflate('gzip', { pieceBytes: 64 });
      const pieces: Uint8Array[] = [];
      for (let i = 0; i < gzip.length; i += size) {
        inflate.push(gzip.subarray(i, i + size));
        for (let piece = inflate.read(); piece; piece = inflate.read()) pieces.push(piece);
      }
      inflate.end();
      for (let piece = inflate.read(); piece; piece = inflate.read()) pieces.push(piece);
      expect([size, viaBytes(Buffer.concat(pieces), size)]).toEqual([size, expected]);
    }
  });
});
