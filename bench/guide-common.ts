// Shared pieces of the guide load benchmarks: the synthetic guide, the figure
// lines and the whole-document parse used for comparison.
import { execFile } from 'node:child_process';
import { createWriteStream, readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { XMLParser } from 'fast-xml-parser';
import { generateGuide } from '../tests/fixtures/xmltv/generate.mjs';

export const SMOKE = process.env.GUIDE_BENCH === 'smoke';
/** GUIDE_BENCH=large: a guide of about 1 GB, as the largest real ones, to measure what it costs. */
export const LARGE = process.env.GUIDE_BENCH === 'large';
export const OPTIONS = { channels: SMOKE ? 700 : LARGE ? 22_000 : 7000, days: 7, programmesPerDay: 20, seed: 11 };

export async function writeGuide(file: string): Promise<void> {
  const out = createWriteStream(file);
  for (const piece of generateGuide(OPTIONS)) {
    if (!out.write(piece)) await new Promise<void>((r) => out.once('drain', () => r()));
  }
  await new Promise<void>((resolve, reject) => out.end((err?: Error) => (err ? reject(err) : resolve())));
}

/**
 * Milliseconds of one native scan for every '<' of `bytes`: the bare platform figure, what any
 * cut of them costs at least.
 */
export function bareScan(bytes: Uint8Array): number {
  const t = performance.now();
  let n = 0;
  for (let at = bytes.indexOf(60); at >= 0; at = bytes.indexOf(60, at + 1)) n++;
  if (n < 0) console.log(n);
  return performance.now() - t;
}

export const line = (name: string, value: string, target: string) =>
  console.log(`${name.padEnd(44)} ${value.padStart(12)}   target ${target}`);

/** Milliseconds and programme count of a plain whole-document fast-xml-parser parse of `file`. */
export function wholeDocumentParse(file: string): { ms: number; programmes: number } {
  const text = readFileSync(file, 'utf8');
  const reader = new XMLParser({
    ignoreAttributes: false,
    parseTagValue: false,
    isArray: (n: string) => n === 'programme' || n === 'category',
    processEntities: { enabled: true, maxTotalExpansions: 1e7 },
  } as never);
  const t = performance.now();
  const doc = reader.parse(text);
  return { ms: performance.now() - t, programmes: doc.tv.programme.length };
}

/** The guide file gzip-compressed beside it (guides in the wild are usually .xml.gz). */
export async function writeGzip(file: string, out: string): Promise<void> {
  const { createGzip } = await import('node:zlib');
  const { pipeline } = await import('node:stream/promises');
  const { createReadStream } = await import('node:fs');
  await pipeline(createReadStream(file), createGzip(), createWriteStream(out));
}

export type Phases = Record<string, number>;

const PHASES: Array<[string, string]> = [
  ['firstByteMs', 'request until first body byte'],
  ['downloadMs', 'download (first to last byte)'],
  ['inflateMs', 'inflate wait (inflating helper)'],
  ['cutMs', 'cut (cutting worker)'],
  ['parseMs', 'parse (summed over helpers)'],
  ['encodeMs', 'part records packed (summed over helpers)'],
  ['parseTailMs', 'last byte until parse over'],
  ['handOverMs', 'hand-over to the page (page thread)'],
  ['buildMs', 'build programmes (page thread)'],
  ['sortMs', 'sort lists (page thread)'],
  ['mergeMs', 'store merge (page thread)'],
  ['cacheWriteMs', 'cache write (worker)'],
  ['getMs', 'IndexedDB get (worker)'],
  ['decodeMs', 'inflate + decode parts (worker)'],
  ['totalMs', 'total'],
];

/** The per-phase breakdown of a load or a cache read, one line a phase. */
export function phaseLines(title: string, phases: Phases | undefined): void {
  if (!phases) return;
  console.log(`  ${title}:`);
  for (const [key, name] of PHASES) {
    if (typeof phases[key] === 'number')
      console.log(`    ${name.padEnd(42)} ${(phases[key] / 1000).toFixed(2).padStart(8)} s`);
  }
}

/**
 * Sum of the resident memory of the web processes of the shell `parent`, in MB, and their
 * process ids. Only its own: other shells running on the machine at the same time count not.
 */
export function webProcesses(parent: number): Promise<{ mb: number; pids: number[] }> {
  return new Promise((resolve) => {
    execFile('ps', ['-eo', 'pid=,ppid=,rss=,args='], { encoding: 'utf8', maxBuffer: 1 << 24 }, (err, out) => {
      if (err) return resolve({ mb: 0, pids: [] });
      let kb = 0;
      const pids: number[] = [];
      for (const l of out.split('\n')) {
        if (!l.includes('WebKitWebProcess')) continue;
        const [pid, ppid, rss] = l.trim().split(/\s+/);
        if (parseInt(ppid, 10) !== parent) continue;
        pids.push(parseInt(pid, 10));
        kb += parseInt(rss, 10) || 0;
      }
      resolve({ mb: kb / 1024, pids });
    });
  });
}
