// Shared pieces of the inflate benchmarks: the gzip guide they inflate, the worker-side
// measuring code (run as it is in node and, as a script, in the real shell's worker), and the
// small streams whose handling by the platform's DecompressionStream we compare ours with.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import ts from 'typescript';
import { generateGuide } from '../tests/fixtures/xmltv/generate.mjs';

/** Channels of the guide: 2,300 make about 100 MB of XML (7,000, the full guide, 314 MB). */
export const CHANNELS = Number(process.env.INFLATE_BENCH_CHANNELS) || 2300;
export const ROUNDS = Number(process.env.INFLATE_BENCH_ROUNDS) || 3;
/** Input piece sizes: the way a download hands them on, and larger. */
export const INPUT_PIECES = [16 * 1024, 64 * 1024, 1024 * 1024];

export function gzipGuide(): { xmlBytes: number; gzip: Uint8Array } {
  const pieces: Buffer[] = [];
  for (const piece of generateGuide({ channels: CHANNELS, days: 7, programmesPerDay: 20, seed: 11 })) {
    pieces.push(Buffer.from(piece));
  }
  const xml = Buffer.concat(pieces);
  return { xmlBytes: xml.length, gzip: new Uint8Array(zlib.gzipSync(xml)) };
}

/** Cache part records of the guide's programmes as the cache writes them (deflate-raw). */
export async function cacheParts(count: number): Promise<Uint8Array[]> {
  const { parseXMLTV } = await import('../ui/guide-data/xmltv');
  const { mapBatches } = await import('../ui/guide-data/cache');
  const { encodePacked } = await import('../ui/guide-data/columns');
  let text = '';
  for (const piece of generateGuide({ channels: 160 * count, days: 7, programmesPerDay: 20, seed: 11 })) text += piece;
  const map = new Map(parseXMLTV(text));
  const parts: Uint8Array[] = [];
  for (const batch of mapBatches(map)) {
    if (parts.length < count) parts.push(new Uint8Array(zlib.deflateRawSync(encodePacked(batch))));
  }
  return parts;
}

/** The inflate module and the byte helpers it imports as plain script (types removed, exports made local). */
export function inflateScript(): string {
  const script = (file: string) =>
    ts
      .transpileModule(readFileSync(path.join(import.meta.dirname, '..', 'ui', 'platform', file), 'utf8'), {
        compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext },
      })
      .outputText.replace(/^import .*$/gm, '')
      .replace(/^export /gm, '');
  return script('bytes.ts') + script('inflate.ts');
}

/**
 * Measuring code, as script text: `measure(gzip, rounds, piece)` resolves with the figures of
 * each way of inflating, `behaviour(cases)` with how DecompressionStream and ours end each
 * small stream. Expects `Inflate` in scope.
 */
export const MEASURE_SCRIPT = String.raw`
// Called before each timed run and at the end; the real-shell bench reads the thread's CPU
// time there.
let gate = async (_mark) => {};
async function drain(readable) {
  const reader = readable.getReader();
  let bytes = 0, reads = 0;
  for (;;) {
    const next = await reader.read();
    if (next.done) break;
    bytes += next.value.byteLength;
    reads++;
  }
  return { bytes, reads };
}
const ways = {
  // As the guide loader drives it: one write per downloaded piece, one read at a time.
  async streamPieces(gz, piece) {
    const ds = new DecompressionStream('gzip');
    const writer = ds.writable.getWriter();
    for (let at = 0; at < gz.length; at += piece) writer.write(gz.subarray(at, at + piece)).catch(() => {});
    writer.close().catch(() => {});
    return drain(ds.readable);
  },
  async streamWhole(gz) {
    const ds = new DecompressionStream('gzip');
    const writer = ds.writable.getWriter();
    writer.write(gz).catch(() => {});
    writer.close().catch(() => {});
    return drain(ds.readable);
  },
  // The platform's own pipe from a Blob, read whole by a Response.
  async blobResponse(gz) {
    const buf = await new Response(new Blob([gz]).stream().pipeThrough(new DecompressionStream('gzip'))).arrayBuffer();
    return { bytes: buf.byteLength, reads: 1 };
  },
  async ours(gz, piece) {
    const inflater = new Inflate('gzip', { pieceBytes: 1 << 20 });
    let bytes = 0, reads = 0;
    for (let at = 0; at < gz.length; at += piece) {
      inflater.push(gz.subarray(at, at + piece));
      for (let p = inflater.read(); p; p = inflater.read()) { bytes += p.byteLength; reads++; }
    }
    inflater.end();
    for (let p = inflater.read(); p; p = inflater.read()) { bytes += p.byteLength; reads++; }
    return { bytes, reads };
  },
};
// Cache part records: each inflated whole, as the cache read's helpers do.
async function platformPart(bytes) {
  const ds = new DecompressionStream('deflate-raw');
  const writer = ds.writable.getWriter();
  writer.write(bytes).catch(() => {});
  writer.close().catch(() => {});
  return (await drain(ds.readable)).bytes;
}
function oursPart(bytes) {
  return inflateBytes(bytes, 'deflate-raw').byteLength;
}
async function measureParts(parts, rounds) {
  const figures = { partsPlatform: [], partsOurs: [] };
  for (let round = 0; round < rounds; round++) {
    for (const [name, way] of [['partsPlatform', platformPart], ['partsOurs', oursPart]]) {
      await gate(name + '#' + round);
      const t = performance.now();
      let bytes = 0;
      for (const part of parts) bytes += await way(part);
      figures[name].push({ ms: performance.now() - t, bytes, reads: parts.length });
    }
  }
  await gate('end');
  return figures;
}
async function measure(gz, rounds, pieces) {
  const figures = {};
  const runs = [];
  for (const [name, way] of Object.entries(ways)) {
    if (way.length < 2) runs.push([name, way, 0]);
    else for (const piece of pieces) runs.push([name + ' ' + (piece >> 10) + ' KB', way, piece]);
  }
  for (let round = 0; round < rounds; round++) {
    for (const [name, way, piece] of runs) {
      await gate(name + '#' + round);
      const t = performance.now();
      const r = await way(gz, piece);
      const ms = performance.now() - t;
      (figures[name] ??= []).push({ ms, bytes: r.bytes, reads: r.reads });
    }
  }
  await gate('end');
  return figures;
}
function hex(s) {
  const out = new Uint8Array(s.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(s.substr(i * 2, 2), 16);
  return out;
}
async function behaviour(cases) {
  const text = (bytes) => new TextDecoder().decode(bytes);
  const results = [];
  for (const c of cases) {
    const bytes = hex(c.hex);
    let platform;
    try {
      const ds = new DecompressionStream(c.format);
      const writer = ds.writable.getWriter();
      writer.write(bytes).catch(() => {});
      writer.close().catch(() => {});
      const reader = ds.readable.getReader();
      const got = [];
      for (;;) { const n = await reader.read(); if (n.done) break; got.push(...n.value); }
      platform = 'ok ' + JSON.stringify(text(new Uint8Array(got)));
    } catch (err) {
      platform = 'error ' + (err && err.name) + ': ' + (err && err.message);
    }
    let ours;
    try {
      const inflater = new Inflate(c.format);
      inflater.push(bytes);
      inflater.end();
      const got = [];
      for (let p = inflater.read(); p; p = inflater.read()) got.push(...p);
      ours = 'ok ' + JSON.stringify(text(new Uint8Array(got)));
    } catch (err) {
      ours = 'error ' + err.message;
    }
    results.push({ name: c.name, platform, ours });
  }
  return results;
}
`;

const hex = (b: Uint8Array | Buffer) => Buffer.from(b).toString('hex');

/** Small streams at the edges of the formats: how does each inflater end them? */
export function behaviourCases(): Array<{ name: string; format: string; hex: string }> {
  const a = zlib.gzipSync('hello ');
  const b = zlib.gzipSync('world');
  const raw = zlib.deflateRawSync('hello world');
  return [
    { name: 'gzip, one member', format: 'gzip', hex: hex(a) },
    { name: 'gzip, two members', format: 'gzip', hex: hex(Buffer.concat([a, b])) },
    { name: 'gzip, member then garbage', format: 'gzip', hex: hex(Buffer.concat([a, Buffer.from('xyz')])) },
    { name: 'gzip, member then zero bytes', format: 'gzip', hex: hex(Buffer.concat([a, Buffer.alloc(4)])) },
    { name: 'gzip, member then a cut-off member', format: 'gzip', hex: hex(Buffer.concat([a, b.subarray(0, 12)])) },
    { name: 'gzip, empty input', format: 'gzip', hex: '' },
    { name: 'gzip, cut off in the trailer', format: 'gzip', hex: hex(a.subarray(0, a.length - 3)) },
    {
      name: 'gzip, CRC changed',
      format: 'gzip',
      hex: hex(Buffer.concat([a.subarray(0, -8), Buffer.from([0, 0, 0, 0]), a.subarray(-4)])),
    },
    { name: 'deflate-raw', format: 'deflate-raw', hex: hex(raw) },
    { name: 'deflate-raw, then garbage', format: 'deflate-raw', hex: hex(Buffer.concat([raw, Buffer.from('xyz')])) },
    { name: 'deflate-raw, empty input', format: 'deflate-raw', hex: '' },
    { name: 'deflate-raw, cut off', format: 'deflate-raw', hex: hex(raw.subarray(0, raw.length - 2)) },
  ];
}

export interface Round {
  ms: number;
  bytes: number;
  reads: number;
  /** CPU time of the inflating thread, where it was measured. */
  cpuMs?: number;
}

/** One line per way of inflating: each round's output rate, and the best. */
export function printFigures(figures: Record<string, Round[]>): void {
  const line = (name: string, rates: number[], what: string, tail = '') =>
    console.log(
      `  ${name.padEnd(22)} ${rates.map((r) => r.toFixed(0).padStart(5)).join(' ')} MB/s ${what}` +
        `   median ${[...rates].sort((a, b) => a - b)[rates.length >> 1].toFixed(0)}${tail}`,
    );
  for (const [name, rounds] of Object.entries(figures)) {
    const last = rounds[rounds.length - 1];
    line(
      name,
      rounds.map((r) => r.bytes / 1e6 / (r.ms / 1000)),
      'of output (wall clock)',
      `, ${(last.bytes / 1e6).toFixed(0)} MB in ${last.reads} reads`,
    );
    if (rounds.every((r) => r.cpuMs))
      line(
        '',
        rounds.map((r) => r.bytes / 1e6 / (r.cpuMs! / 1000)),
        'of output per CPU second of the thread',
      );
  }
}

export function printBehaviour(results: Array<{ name: string; platform: string; ours: string }>): void {
  for (const r of results) {
    const same =
      r.platform.startsWith('ok') === r.ours.startsWith('ok') &&
      (r.platform.startsWith('error') || r.platform === r.ours);
    console.log(
      `  ${same ? 'same' : 'DIFF'}  ${r.name.padEnd(36)} platform: ${r.platform}\n        ${''.padEnd(36)} ours:     ${r.ours}`,
    );
  }
}
