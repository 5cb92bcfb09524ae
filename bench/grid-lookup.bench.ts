// The grid's per-row programme look-up in Node: a frame of the grid asks each drawn row for the
// programmes in the visible time range. Prints our look-up beside a bare binary search over the
// end times (which only holds for guides without overlaps) on the same lists in the same run,
// for a guide without overlaps and one where every fourth programme is a long one over the next.
//   npx vitest run --config bench/grid.vitest.config.ts bench/grid-lookup.bench.ts
import os from 'node:os';
import { it } from 'vitest';
import { programsInRange } from '../ui/guide-data/programs';
import type { Program } from '../ui/guide-data/types';

const CHANNELS = 10_000;
const PER_DAY = 20;
const DAYS = 7;
const SLOT = Math.floor(86_400_000 / PER_DAY);
const ROWS_PER_FRAME = 40;
const FRAMES = 20_000;
const VISIBLE_MS = 3 * 3_600_000;

function guide(overlaps: boolean): Program[][] {
  const lists: Program[][] = [];
  for (let c = 0; c < CHANNELS; c++) {
    const offset = (c * 7 * 60_000) % SLOT;
    const list: Program[] = new Array(DAYS * PER_DAY);
    for (let i = 0; i < list.length; i++) {
      const startTime = offset + i * SLOT;
      const long = overlaps && i % 4 === 0;
      list[i] = {
        id: `${c}-${startTime}`,
        channelId: `${c}`,
        title: 'P',
        startTime,
        endTime: startTime + (long ? 3 * SLOT : SLOT),
      };
    }
    lists.push(list);
  }
  return lists;
}

/** The bare search: the first programme ending after `start` by a binary search over the end times. */
function bareRange(programs: readonly Program[], start: number, end: number): Program[] {
  let low = 0;
  let high = programs.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (programs[mid].endTime <= start) low = mid + 1;
    else high = mid;
  }
  const out: Program[] = [];
  for (let i = low; i < programs.length && programs[i].startTime < end; i++) out.push(programs[i]);
  return out;
}

function perRowNs(lists: Program[][], lookup: typeof bareRange): { ns: number; blocks: number } {
  let seed = 1;
  const next = (n: number) => {
    seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31;
    return seed % n;
  };
  const span = DAYS * 86_400_000 - VISIBLE_MS;
  let blocks = 0;
  const t = performance.now();
  for (let f = 0; f < FRAMES; f++) {
    const first = next(CHANNELS - ROWS_PER_FRAME);
    const start = next(span);
    for (let r = 0; r < ROWS_PER_FRAME; r++) blocks += lookup(lists[first + r], start, start + VISIBLE_MS).length;
  }
  return { ns: ((performance.now() - t) * 1e6) / (FRAMES * ROWS_PER_FRAME), blocks };
}

it('per-row look-up of the visible programmes', () => {
  console.log(`load average ${os.loadavg()[0].toFixed(1)}, ${os.cpus().length} cores`);
  for (const overlaps of [false, true]) {
    const lists = guide(overlaps);
    perRowNs(lists, bareRange); // warm-up
    perRowNs(lists, programsInRange);
    const bare = perRowNs(lists, bareRange);
    const ours = perRowNs(lists, programsInRange);
    const label = overlaps ? 'guide with overlaps   ' : 'guide without overlaps';
    console.log(
      `${label}: ours ${ours.ns.toFixed(0)} ns per row (${ours.blocks} blocks), bare binary search ` +
        `${bare.ns.toFixed(0)} ns per row (${bare.blocks} blocks${overlaps ? ', misses programmes' : ''})`,
    );
  }
});
