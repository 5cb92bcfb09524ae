// Shared pieces of the guide load benchmarks: the synthetic guide, the figure
// lines and the whole-document parse used for comparison.
import { createWriteStream, readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { XMLParser } from 'fast-xml-parser';
import { generateGuide } from '../tests/fixtures/xmltv/generate.mjs';

export const SMOKE = process.env.GUIDE_BENCH === 'smoke';
export const OPTIONS = { channels: SMOKE ? 700 : 7000, days: 7, programmesPerDay: 20, seed: 11 };

export async function writeGuide(file: string): Promise<void> {
  const out = createWriteStream(file);
  for (const piece of generateGuide(OPTIONS)) {
    if (!out.write(piece)) await new Promise<void>((r) => out.once('drain', () => r()));
  }
  await new Promise<void>((resolve, reject) => out.end((err?: Error) => (err ? reject(err) : resolve())));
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
