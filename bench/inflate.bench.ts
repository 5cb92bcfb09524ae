// Inflating a gzip guide in node: the same ways as in the real shell (the platform's
// DecompressionStream driven three ways, ours), plus node's own zlib as the native figure.
//   npx vitest run --config bench/inflate.vitest.config.ts bench/inflate.bench.ts
import { performance } from 'node:perf_hooks';
import zlib from 'node:zlib';
import { test } from 'vitest';
import { Inflate } from '../ui/platform/inflate';
import {
  INPUT_PIECES,
  MEASURE_SCRIPT,
  ROUNDS,
  behaviourCases,
  gzipGuide,
  printBehaviour,
  printFigures,
} from './inflate-common';

type Measure = (gz: Uint8Array, rounds: number, pieces: number[]) => Promise<Record<string, never[]>>;
type Behaviour = (cases: unknown) => Promise<never>;

test('gzip guide inflated in node: DecompressionStream, ours and zlib', async () => {
  const { xmlBytes, gzip } = gzipGuide();
  const { measure, behaviour } = new Function('Inflate', `${MEASURE_SCRIPT}\nreturn { measure, behaviour };`)(
    Inflate,
  ) as { measure: Measure; behaviour: Behaviour };
  const figures = await measure(gzip, ROUNDS, INPUT_PIECES);
  const native: Array<{ ms: number; bytes: number; reads: number }> = [];
  for (let round = 0; round < ROUNDS; round++) {
    const t = performance.now();
    const out = zlib.gunzipSync(gzip);
    native.push({ ms: performance.now() - t, bytes: out.length, reads: 1 });
  }
  console.log(
    `\nInflate in node: ${(xmlBytes / 1e6).toFixed(0)} MB of guide XML, gzip ${(gzip.length / 1e6).toFixed(1)} MB, ` +
      `${ROUNDS} alternating rounds`,
  );
  printFigures({ ...figures, zlib: native });
  console.log("How each ends a small stream (node's DecompressionStream):");
  printBehaviour(await behaviour(behaviourCases()));
});
