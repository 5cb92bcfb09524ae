// Command-bridge figures in the real web view: round trip of an empty command
// (page invoke -> command scheme -> dispatcher -> reply -> promise) and
// throughput of 4 MiB raw-byte replies. Prints each figure beside its target.
//
// The web view rounds performance.now() to 1 ms, so round trips are timed in
// batches of BATCH sequential calls; the median and p99 are of the per-call
// time of each batch.
import { it } from 'vitest';
import { runInShell, scriptError } from '../tests/shell/harness';

const CALLS = 10_000;
const BATCH = 10;
const REPLY_BYTES = 4 * 1024 * 1024;
const REPLIES = 60;

async function inShell(body: string): Promise<Record<string, number>> {
  const ready = `for (let i = 0; i < 1000 && !window.__velmoraTest?.modules?.['ui/shell/invoke.ts']; i++)
    await new Promise((r) => setTimeout(r, 10));`;
  const run = await runInShell(ready + body, { timeoutMs: 300_000 });
  if (run.exitCode !== 0) throw new Error(scriptError(run) ?? run.stderr);
  return run.result as Record<string, number>;
}

function quantile(sorted: number[], q: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

it('empty command round trip', async () => {
  const r = await inShell(`
    const { invoke } = window.__velmoraTest.modules['ui/shell/invoke.ts'];
    for (let i = 0; i < 200; i++) await invoke('plugin:bridge_test|empty');  // warm-up
    const perCall = [];
    const start = performance.now();
    for (let b = 0; b < ${CALLS / BATCH}; b++) {
      const t0 = performance.now();
      for (let i = 0; i < ${BATCH}; i++) await invoke('plugin:bridge_test|empty');
      perCall.push((performance.now() - t0) / ${BATCH});
    }
    const total = performance.now() - start;
    return { total, perCall };
  `);
  const perCall = [...(r.perCall as unknown as number[])].sort((a, b) => a - b);
  console.log(
    `empty command round trip over ${CALLS} calls (batches of ${BATCH}): median ${quantile(perCall, 0.5).toFixed(3)} ms, ` +
      `p99 ${quantile(perCall, 0.99).toFixed(3)} ms, mean ${(r.total / CALLS).toFixed(3)} ms (target: median <= 1 ms)`,
  );
});

it('raw-byte reply throughput', async () => {
  const r = await inShell(`
    const { invoke } = window.__velmoraTest.modules['ui/shell/invoke.ts'];
    for (let i = 0; i < 3; i++) await invoke('plugin:bridge_test|bytes', { size: ${REPLY_BYTES} });  // warm-up
    let bytes = 0;
    const times = [];
    const start = performance.now();
    for (let i = 0; i < ${REPLIES}; i++) {
      const t0 = performance.now();
      const reply = await invoke('plugin:bridge_test|bytes', { size: ${REPLY_BYTES} });
      times.push(performance.now() - t0);
      bytes += reply.byteLength;
    }
    return { ms: performance.now() - start, bytes, times };
  `);
  const times = [...(r.times as unknown as number[])].sort((a, b) => a - b);
  const mbps = r.bytes / 1e6 / (r.ms / 1000);
  console.log(
    `4 MiB raw-byte replies: ${mbps.toFixed(1)} MB/s over ${REPLIES} replies ` +
      `(median reply ${quantile(times, 0.5).toFixed(1)} ms) (target: >= 80 MB/s)`,
  );
});
