// The cut on guides with unclosed comments, CDATA sections and instructions, as guides whose
// descriptions hold a stray '<!--' bring them: the number of strays doubles in a 50 MB guide
// (GUIDE_BENCH=smoke: 10 MB), then the guide and its strays double together. A cut that
// searched to the end of what it holds for each stray's close took time in proportion to the
// strays times the bytes; a linear one takes the clean guide's time however many strays there
// are, and twice that for twice the guide. Beside it, the bare platform figure: one native scan
// for every '<' of the same bytes. Each figure is the best of three runs, the guides in turn.
import { performance } from 'node:perf_hooks';
import { it } from 'vitest';
import { generateGuideText } from '../tests/fixtures/xmltv/generate.mjs';
import { ProgrammeByteSplitter, batchDocument } from '../ui/guide-data/byteSplitter';
import { BATCH_BYTES } from '../ui/guide-data/worker/protocol';
import { ProgrammeBatchReader } from '../ui/guide-data/xmltv';
import { SMOKE, bareScan, line } from './guide-common';

/** Pieces of the body as the loopback socket hands them on. */
const PIECE = 1 << 20;
/** About 307 bytes a programme, 140 programmes a channel: 1160 channels make 50 MB. */
const CHANNELS = SMOKE ? 232 : 1160;
const STRAYS = SMOKE ? 600 : 3000;
const OPENERS = ['<!-- ', '<![CDATA[', '<? '];

const guide = (channels: number) =>
  Buffer.from(generateGuideText({ channels, days: 7, programmesPerDay: 20, seed: 11 }));

/** The guide with `count` strays spread evenly: in the titles of programmes, or between them. */
function withStrays(clean: Buffer, count: number, where: 'inside' | 'between'): Buffer {
  const starts: number[] = [];
  for (let at = clean.indexOf('<programme '); at >= 0; at = clean.indexOf('<programme ', at + 1)) starts.push(at);
  const parts: Buffer[] = [];
  let from = 0;
  for (let i = 0; i < count; i++) {
    const programme = starts[Math.floor(((i + 0.5) * starts.length) / count)];
    const at = where === 'between' ? programme : clean.indexOf('>', clean.indexOf('<title', programme)) + 1;
    parts.push(clean.subarray(from, at), Buffer.from('stray ' + OPENERS[i % OPENERS.length]));
    from = at;
  }
  parts.push(clean.subarray(from));
  return Buffer.concat(parts);
}

function cutMs(bytes: Buffer): number {
  const t = performance.now();
  const splitter = new ProgrammeByteSplitter(() => {}, BATCH_BYTES);
  for (let i = 0; i < bytes.length; i += PIECE) splitter.push(bytes.subarray(i, i + PIECE));
  splitter.end();
  return performance.now() - t;
}

/** Programmes the cut and the batch reader give. */
function programmes(bytes: Buffer): number {
  const reader = new ProgrammeBatchReader();
  let n = 0;
  const splitter = new ProgrammeByteSplitter(
    (batch, prelude) => reader.read(batchDocument(batch, prelude), () => n++),
    BATCH_BYTES,
  );
  for (let i = 0; i < bytes.length; i += PIECE) splitter.push(bytes.subarray(i, i + PIECE));
  splitter.end();
  return n;
}

/** The best of three cuts of each guide, taken in turn. */
function bestCuts(guides: Buffer[]): number[] {
  const best = guides.map(() => Infinity);
  for (let round = 0; round < 3; round++) {
    guides.forEach((g, i) => (best[i] = Math.min(best[i], cutMs(g))));
  }
  return best;
}

const seconds = (ms: number) => `${(ms / 1000).toFixed(3)} s`;

it('the cut takes the clean guide time however many strays, and twice it for twice the guide', () => {
  const clean = guide(CHANNELS);
  const mb = (b: Buffer) => `${(b.length / 1e6).toFixed(0)} MB`;
  const cleanProgrammes = programmes(clean);
  console.log(
    `\nguide: ${mb(clean)}, ${cleanProgrammes.toLocaleString('en')} programmes; strays '<!--', '<![CDATA[' and '<?' in turn, pieces of ${PIECE >> 10} KiB`,
  );
  const bare = bareScan(clean);
  console.log(`  bare scan for every '<' of the same bytes (this run): ${seconds(bare)}`);

  for (const where of ['inside', 'between'] as const) {
    console.log(
      where === 'inside' ? 'strays in titles (each costs its programme):' : 'strays between programmes (cost none):',
    );
    const counts = [STRAYS / 8, STRAYS / 4, STRAYS / 2, STRAYS, STRAYS * 2];
    const guides = [clean, ...counts.map((n) => withStrays(clean, n, where))];
    const [cleanMs, ...ms] = bestCuts(guides);
    line('  cut, clean guide', seconds(cleanMs), 'the reference (this run)');
    counts.forEach((n, i) => {
      const ratio = ms[i] / cleanMs;
      const target = n === STRAYS ? '<= 1.5x clean' : 'about 1x clean';
      line(`  cut, ${n.toLocaleString('en')} strays`, `${seconds(ms[i])} ${ratio.toFixed(2)}x`, target);
    });
    const got = programmes(guides[4]);
    const lost = cleanProgrammes - got - (where === 'inside' ? STRAYS : 0);
    line(`  well-formed programmes lost, ${STRAYS.toLocaleString('en')} strays`, String(lost), '0');
  }

  console.log('the guide and its strays doubled together (strays in titles):');
  const sizes = [CHANNELS / 2, CHANNELS, CHANNELS * 2];
  const guides = sizes.map((c) => withStrays(guide(c), Math.round((STRAYS * c) / CHANNELS), 'inside'));
  const ms = bestCuts(guides);
  guides.forEach((g, i) => {
    const strays = Math.round((STRAYS * sizes[i]) / CHANNELS);
    const target = i === 0 ? 'the reference' : `about ${seconds(2 * ms[i - 1])} (2x the one before)`;
    line(`  cut, ${mb(g)}, ${strays.toLocaleString('en')} strays`, seconds(ms[i]), target);
  });
});
