// Command-bridge figures in the real web view: round trip of an empty command
// (page invoke -> command scheme -> dispatcher -> reply -> promise) and
// throughput of 4 MiB raw-byte replies. Prints each figure beside its target.
//
// The web view rounds performance.now() to 1 ms, so round trips are timed in
// batches of BATCH sequential calls; the median and p99 are of the per-call
// time of each batch.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { it } from 'vitest';
import { runInShell, scriptError, shellDisplay, testShellPath } from '../tests/shell/harness';

const CALLS = 10_000;
const BATCH = 10;
const REPLY_BYTES = 4 * 1024 * 1024;
const REPLIES = 60;

async function inShell(body: string): Promise<Record<string, number>> {
  const ready = `for (let i = 0; i < 1000 && !window.__velmoraTest?.modules?.['ui/platform/shell/invoke.ts']; i++)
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
    const { invoke } = window.__velmoraTest.modules['ui/platform/shell/invoke.ts'];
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

// 4 MiB is the figure with a target; the smaller sizes show how the per-reply
// cost shares out (the bare command-scheme path measures ~42 MB/s at 64 KiB,
// ~84 MB/s at 1 MiB and ~88 MB/s at 4 MiB on this kind of machine).
it('raw-byte reply throughput', async () => {
  const r = await inShell(`
    const { invoke } = window.__velmoraTest.modules['ui/platform/shell/invoke.ts'];
    const out = {};
    for (const size of [64 * 1024, 1024 * 1024, ${REPLY_BYTES}]) {
      const count = Math.max(${REPLIES}, Math.round(${REPLIES} * ${REPLY_BYTES} / size / 8));
      for (let i = 0; i < 3; i++) await invoke('plugin:bridge_test|bytes', { size });  // warm-up
      let bytes = 0;
      const times = [];
      const start = performance.now();
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        const reply = await invoke('plugin:bridge_test|bytes', { size });
        times.push(performance.now() - t0);
        bytes += reply.byteLength;
      }
      out[size] = { ms: performance.now() - start, bytes, count, times };
    }
    return out;
  `);
  for (const [size, v] of Object.entries(
    r as unknown as Record<string, { ms: number; bytes: number; count: number; times: number[] }>,
  )) {
    const times = [...v.times].sort((a, b) => a - b);
    const mbps = v.bytes / 1e6 / (v.ms / 1000);
    const label = Number(size) >= 1024 * 1024 ? `${Number(size) / 1024 / 1024} MiB` : `${Number(size) / 1024} KiB`;
    console.log(
      `${label} raw-byte replies: ${mbps.toFixed(1)} MB/s over ${v.count} replies (median reply ${quantile(times, 0.5).toFixed(1)} ms)` +
        (Number(size) === REPLY_BYTES ? ' (target: >= 80 MB/s)' : ''),
    );
  }
});

// The same figures for a bare custom scheme (no bridge, dispatcher or
// service), from velmora_bridge_bare_bench when it is built
// (cmake --build <build> --target velmora_bridge_bare_bench).
it('bare command-scheme reference', async () => {
  const exe = join(dirname(testShellPath()), '..', '..', 'shell', 'core', 'tests', 'velmora_bridge_bare_bench');
  if (!existsSync(exe)) {
    console.log(`bare command-scheme reference: not built (${exe})`);
    return;
  }
  const display = await shellDisplay();
  const run = spawnSync(exe, [], { env: { ...process.env, DISPLAY: display }, timeout: 300_000, encoding: 'utf8' });
  const figures = JSON.parse(run.stdout.trim().split('\n').pop() ?? '{}') as Record<string, string>;
  console.log(
    `bare command scheme, same machine and moment: empty round trip ${figures.emptyMs} ms (mean), ` +
      `replies 64 KiB ${figures['65536']} MB/s, 1 MiB ${figures['1048576']} MB/s, 4 MiB ${figures['4194304']} MB/s`,
  );
});
