import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { describe, expect, test } from 'vitest';
import { generateGuideText } from '../../tests/fixtures/xmltv/generate.mjs';
import { ProgrammeByteSplitter, batchDocument } from './byteSplitter';
import type { Program } from './types';
import { ProgrammeBatchReader } from './xmltv';
import { fixtureFiles, realdataFiles } from '../../tests/realdata';

/** The programmes and decoder counts of a batch, read directly and by the element parser. */
function bothWays(batch: string) {
  const direct = new ProgrammeBatchReader();
  const parser = new ProgrammeBatchReader();
  const a: Program[] = [];
  const b: Program[] = [];
  direct.read(batch, (p) => a.push(p));
  parser.readWithElementParser(batch, (p) => b.push(p));
  const counts = (r: ProgrammeBatchReader) => [r.decoder.references, r.decoder.expandedChars];
  return { direct: { programs: a, counts: counts(direct) }, parser: { programs: b, counts: counts(parser) } };
}

const times = 'start="20240601120000 +0000" stop="20240601130000 +0000"';
const el = (inner: string, attrs = `channel="c" ${times}`) => `<programme ${attrs}>${inner}</programme>`;

describe('direct reading of programme elements', () => {
  test.each([
    [
      'plain fields with attributes',
      el('<title lang="en">News</title><desc lang="en">D</desc><category>A</category><category>B</category>'),
    ],
    [
      'first of several titles, empty desc',
      el('<title lang="en">News</title><title lang="fr">Nouvelles</title><desc></desc>'),
    ],
    ['self-closing first title', el('<title lang="en"/><title>Later</title>')],
    ['no fields at all', el('')],
    ['self-closing programme', `<programme channel="c" ${times}/>`],
    [
      'texts trimmed, then decoded',
      el('<title>\n  Caf&#233; &amp; Bar&#32;\n</title><desc> &lt;b&gt; &quot;q&quot; &nbsp; </desc>'),
    ],
    ['entity in attributes', el('<title>T</title>', `channel="a&amp;b" ${times} extra="&lt;x&gt;"`)],
    ['repeated attribute: the last counts', el('<title>T</title>', `channel="one" channel="two" ${times}`)],
    [
      'single quotes, spaces around =',
      el('<title>T</title>', `channel = 'c' start='20240601120000 +0000'  stop =\n"20240601130000 +0000"`),
    ],
    [
      'skipped children with nesting and entities',
      el('<credits><actor role="a&amp;b">X &amp; Y</actor><title>Not this</title></credits><title>Yes</title>'),
    ],
    ['field nested in another child does not count', el('<sub><category>No</category></sub><category>Yes</category>')],
    ['text between children with an entity', el('&amp; <title>T</title> &lt;')],
    ['line ends in texts', el('<title>a\r\nb\rc</title><desc>\r\n x \r\n</desc>')],
    ['markup inside a field', el('<title>A <b>bold</b> title</title>')],
    ['comment', el('<!-- c --><title>T</title>')],
    ['CDATA', el('<title><![CDATA[A & B]]></title>')],
    ['close tag with spaces', el('<title>T</title ><desc>D</desc\n>')],
    ['missing channel, bad times', el('<title>T</title>', 'start="x" stop="y"')],
  ])('%s reads as the element parser reads it', (_name, element) => {
    // The element next to plain ones: the reading switches over mid-batch where it must.
    const batch =
      '<tv>' + el('<title>Before</title>') + '\n  ' + element + el('<title>After &amp; more</title>') + '</tv>';
    const { direct, parser } = bothWays(batch);
    expect(direct).toEqual(parser);
    expect(direct.programs.length).toBeGreaterThan(0);
  });

  test('deep nesting is left to the element parser and its limit', () => {
    const deep = '<a>'.repeat(120) + '</a>'.repeat(120);
    const batch = '<tv>' + el('<title>T</title>' + deep) + '</tv>';
    const reader = new ProgrammeBatchReader();
    expect(() => reader.read(batch, () => {})).toThrow('Maximum nested tags exceeded');
  });

  test('a generated guide reads alike, batch by batch', () => {
    const bytes = new TextEncoder().encode(generateGuideText({ channels: 30, days: 2, programmesPerDay: 24, seed: 5 }));
    const batches: string[] = [];
    const splitter = new ProgrammeByteSplitter((b, prelude) => batches.push(batchDocument(b, prelude)), 1 << 14);
    splitter.push(bytes);
    splitter.end();
    for (const batch of batches) {
      const { direct, parser } = bothWays(batch);
      expect(direct).toEqual(parser);
    }
  });
});

// Real guides written by others: every batch reads alike both ways.
const samples = [
  ...fixtureFiles('xmltv/quirks', /\.xml(\.gz)?$/),
  ...realdataFiles('xmltv', /\.xml(\.gz)?$/, 'reading programmes both ways over the real guides'),
];

describe('guides with quirks, ours and real ones, read alike both ways', () => {
  test.each(samples.map((f) => [path.basename(f), f]))('%s', (_name, file) => {
    let bytes: Uint8Array = fs.readFileSync(file);
    if (file.endsWith('.gz')) bytes = zlib.gunzipSync(bytes);
    const batches: string[] = [];
    const splitter = new ProgrammeByteSplitter((b, prelude) => batches.push(batchDocument(b, prelude)));
    splitter.push(bytes);
    splitter.end();
    for (const batch of batches) {
      const { direct, parser } = bothWays(batch);
      expect(direct).toEqual(parser);
    }
  });
});
