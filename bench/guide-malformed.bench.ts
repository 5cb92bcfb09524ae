// A guide with a few malformed programmes near its start against the same guide without them,
// in the same run (GUIDE_BENCH=smoke for a tenth of it): the cut alone, as the cutting worker
// runs it, and the whole parse path on one thread (cut, then each batch read as a helper reads
// it), with the programmes each gives. Beside them, the bare platform figure: one native scan
// for every '<' of the same bytes, what any cut costs at least. Then both guides loaded in the
// real shell (velmora-test-shell under Xvfb) as a user's guide loads: download, workers, cache.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { it } from 'vitest';
import { MALFORMED_PROGRAMMES } from '../tests/fixtures/xmltv/malformed';
import { startGuideServer } from '../tests/fixtures/xmltv/server';
import { startShell } from '../tests/shell/harness';
import { ProgrammeByteSplitter, batchDocument } from '../ui/guide-data/byteSplitter';
import { BATCH_BYTES } from '../ui/guide-data/worker/protocol';
import { ProgrammeBatchReader } from '../ui/guide-data/xmltv';
import { OPTIONS, bareScan, line, writeGuide } from './guide-common';

/** Pieces of the body as the loopback socket hands them on. */
const PIECE = 1 << 20;
/** Well-formed programmes before the malformed ones. */
const BEFORE = 2000;

/** The guide with each malformed form once, after the first BEFORE programmes. */
function withMalformed(clean: Buffer): Buffer {
  let at = 0;
  for (let i = 0; i <= BEFORE; i++) at = clean.indexOf('<programme ', at + 1);
  const bad = MALFORMED_PROGRAMMES.map((m, i) => m.element(`channel="bad${i}"`)).join('\n');
  return Buffer.concat([clean.subarray(0, at), Buffer.from(bad + '\n'), clean.subarray(at)]);
}

function cut(bytes: Buffer, read: boolean): { ms: number; elements: number; programmes: number } {
  const reader = new ProgrammeBatchReader();
  let elements = 0;
  let programmes = 0;
  const t = performance.now();
  const splitter = new ProgrammeByteSplitter((batch, prelude) => {
    if (read) reader.read(batchDocument(batch, prelude), () => programmes++);
    else
      elements +=
        Buffer.from(batch.buffer, batch.byteOffset, batch.byteLength).toString('latin1').split('<programme').length - 1;
  }, BATCH_BYTES);
  for (let i = 0; i < bytes.length; i += PIECE) splitter.push(bytes.subarray(i, i + PIECE));
  splitter.end();
  return { ms: performance.now() - t, elements, programmes };
}

// Both guides loaded one after the other in one shell, each timed from the request to the
// store merge with its cache write.
const SHELL_SCRIPT = (urls: string[]) => `
  const m = window.__velmoraTest.modules;
  const { fetchEPG } = m['ui/guide-data/loaders.ts'];
  const out = [];
  for (const [i, url] of ${JSON.stringify(urls)}.entries()) {
    const conn = { id: 'bench-' + i, createdAt: 0, type: 'm3u', name: 'Bench', playlistUrl: 'x', epgUrl: url };
    const t = performance.now();
    const map = await fetchEPG(conn);
    const ms = performance.now() - t;
    let programmes = 0;
    for (const key of map.keys()) programmes += map.countOf ? map.countOf(key) : map.get(key).length;
    out.push({ ms, programmes });
  }
  return out;
`;

async function inTheShell(
  cleanFile: string,
  badFile: string,
  cleanProgrammes: number,
  malformed: number,
): Promise<void> {
  const guides = await startGuideServer();
  guides.route('/clean.xml', { body: { file: cleanFile } });
  guides.route('/bad.xml', { body: { file: badFile } });
  try {
    const r = await startShell(SHELL_SCRIPT([`${guides.url}/clean.xml`, `${guides.url}/bad.xml`]), {
      timeoutMs: 900_000,
    }).then((shell) => shell.done);
    const loads = r.result as Array<{ ms: number; programmes: number }> | undefined;
    if (!loads) {
      console.log(`real-shell loads did not complete: exit ${r.exitCode}\n${r.stderr.slice(-2000)}`);
      return;
    }
    const [clean, bad] = loads;
    console.log('in the real shell (download, workers, cache write):');
    line('load, guide without them', `${(clean.ms / 1000).toFixed(1)} s`, 'the reference (this run)');
    line(
      'load, guide with them',
      `${(bad.ms / 1000).toFixed(1)} s`,
      `<= ${((clean.ms * 1.2) / 1000).toFixed(1)} s (1.2x)`,
    );
    line(
      'programmes, with / without',
      `${bad.programmes.toLocaleString('en')} / ${clean.programmes.toLocaleString('en')}`,
      `lost <= ${malformed}`,
    );
    if (clean.programmes !== cleanProgrammes) console.log(`  (the one-thread read gave ${cleanProgrammes})`);
  } finally {
    await guides.close();
  }
}

it('a guide with malformed programmes near its start against the same guide without them', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'velmora-guide-malformed-bench-'));
  try {
    const file = path.join(dir, 'guide.xml');
    await writeGuide(file);
    const clean = readFileSync(file);
    const bad = withMalformed(clean);
    const malformed = MALFORMED_PROGRAMMES.length;
    const readable = MALFORMED_PROGRAMMES.filter((m) => m.readable).length;
    console.log(
      `\nguide: ${(clean.length / 1e6).toFixed(0)} MB; the same with ${malformed} malformed programmes after the first ${BEFORE} ` +
        `(${readable} of them still readable), pieces of ${PIECE >> 10} KiB`,
    );
    const bare = bareScan(clean);
    // Cut only, three times each in turn, the best of each: the machine is shared.
    let cleanCut = cut(clean, false);
    let badCut = cut(bad, false);
    for (let round = 0; round < 2; round++) {
      const c = cut(clean, false);
      const b = cut(bad, false);
      if (c.ms < cleanCut.ms) cleanCut = c;
      if (b.ms < badCut.ms) badCut = b;
    }
    const figure = (name: string, ms: number, bytes: number) =>
      console.log(
        `${name.padEnd(44)} ${`${(ms / 1000).toFixed(2)} s`.padStart(12)}   ${(bytes / 1e6 / (ms / 1000)).toFixed(0)} MB/s`,
      );
    console.log(
      `  bare scan for every '<' of the same bytes (this run): ${(bare / 1000).toFixed(2)} s, ${(clean.length / 1e6 / (bare / 1000)).toFixed(0)} MB/s`,
    );
    figure('cut, guide without them', cleanCut.ms, clean.length);
    figure('cut, guide with them', badCut.ms, bad.length);
    line('cut time, with / without', `${(badCut.ms / cleanCut.ms).toFixed(2)}x`, '<= 1.2x');
    line(
      'elements handed on, with / without',
      `${badCut.elements.toLocaleString('en')} / ${cleanCut.elements.toLocaleString('en')}`,
      `lost <= ${malformed}`,
    );
    // The same, twice each in turn.
    let cleanRead = cut(clean, true);
    let badRead = cut(bad, true);
    const cleanAgain = cut(clean, true);
    const badAgain = cut(bad, true);
    if (cleanAgain.ms < cleanRead.ms) cleanRead = cleanAgain;
    if (badAgain.ms < badRead.ms) badRead = badAgain;
    figure('cut + read on one thread, without them', cleanRead.ms, clean.length);
    figure('cut + read on one thread, with them', badRead.ms, bad.length);
    line('cut + read time, with / without', `${(badRead.ms / cleanRead.ms).toFixed(2)}x`, '<= 1.2x');
    const lost = cleanRead.programmes + malformed - badRead.programmes;
    line(
      'programmes, with / without',
      `${badRead.programmes.toLocaleString('en')} / ${cleanRead.programmes.toLocaleString('en')}`,
      `lost <= ${malformed}`,
    );
    line('programmes lost in the guide with them', String(lost), `<= ${malformed}`);
    line('well-formed programmes lost', String(cleanRead.programmes + readable - badRead.programmes), '0');
    console.log(`  (${OPTIONS.channels} channels x ${OPTIONS.days} days)`);
    writeFileSync(file + '.bad', bad);
    await inTheShell(file, file + '.bad', cleanRead.programmes, malformed);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
