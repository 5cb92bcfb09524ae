// HTTP service figures through the whole path (loopback server -> libcurl ->
// command bridge -> page ReadableStream) inside the real shell. Prints each
// figure beside its target and the machine's core count.
import os from 'node:os';
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, it } from 'vitest';
import { startShell, scriptError } from '../tests/shell/harness';
import { startHttpFixture, type HttpFixture } from '../tests/fixtures/http/servers';

let fixture: HttpFixture;

beforeAll(async () => {
  fixture = await startHttpFixture();
  console.log(`[http bench] ${os.cpus().length} cores, ${os.cpus()[0]?.model ?? 'unknown cpu'}`);
});

afterAll(async () => {
  await fixture?.stop();
});

function procStatus(pid: number): { rssKiB: number; threads: number } {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = /VmRSS:\s+(\d+)/.exec(text);
  const threads = /Threads:\s+(\d+)/.exec(text);
  return { rssKiB: rss ? Number(rss[1]) : 0, threads: threads ? Number(threads[1]) : 0 };
}

// Runs `body` in the test page while sampling the shell's memory and threads.
// The page marks phases with `phase(name)` (wall-clock times, the same clock
// as this process); the figures are taken per phase.
async function measured(body: string) {
  const shell = await startShell(
    `while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
     const { fetch } = window.__velmoraTest.modules['ui/platform/shell/http/dist-js.ts'];
     const base = ${JSON.stringify(fixture.url(''))};
     const marks = [];
     const phase = (name) => marks.push([name, Date.now()]);
     const result = await (async () => { ${body} })();
     phase('end');
     return { ...result, marks };`,
    { timeoutMs: 540_000 },
  );
  const samples: { t: number; rssKiB: number; threads: number }[] = [];
  const timer = setInterval(() => {
    try {
      samples.push({ t: Date.now(), ...procStatus(shell.child.pid!) });
    } catch {
      /* the shell has ended */
    }
  }, 20);
  const run = await shell.done;
  clearInterval(timer);
  if (run.exitCode !== 0) throw new Error(scriptError(run) ?? run.stderr);
  const result = run.result as Record<string, number> & { marks: [string, number][] };
  const peaks = new Map<string, number>();
  const threads = new Map<string, number>();
  result.marks.forEach(([name, t0], i) => {
    const t1 = result.marks[i + 1]?.[1] ?? Infinity;
    const inside = samples.filter((s) => s.t >= t0 && s.t < t1);
    peaks.set(name, Math.max(0, ...inside.map((s) => s.rssKiB)));
    threads.set(name, inside.length ? inside[inside.length - 1].threads : 0);
  });
  return { result, peaks, threads };
}

const MiB = 1024 * 1024;

it('large body throughput and shell memory', async () => {
  const { result, peaks } = await measured(`
    async function pull(size) {
      const t0 = performance.now();
      const res = await fetch(base + '/bytes?size=' + size);
      const reader = res.body.getReader();
      let n = 0;
      for (;;) { const { done, value } = await reader.read(); if (done) break; n += value.length; }
      if (n !== size) throw new Error('short body: ' + n);
      return (performance.now() - t0) / 1000;
    }
    phase('idle'); await new Promise((r) => setTimeout(r, 300));
    phase('body20'); const s20 = await pull(20 * 1024 * 1024);
    phase('body200'); const s200 = await pull(200 * 1000 * 1000);
    // The bare command path with replies of the same size, for comparison (test builds only).
    const { invoke } = window.__velmoraTest.modules['ui/platform/shell/invoke.ts'];
    let bare = 0;
    try {
      const t0 = performance.now();
      for (let i = 0; i < 12; i++) await invoke('plugin:bridge_test|bytes', { size: 4194305 });
      bare = (12 * 4194305) / 1e6 / ((performance.now() - t0) / 1000);
    } catch { bare = 0; }
    phase('done'); await new Promise((r) => setTimeout(r, 100));
    return { s20, s200, bare };
  `);
  const mbps = 200 / result.s200;
  console.log(`[http bench] 200 MB body: ${result.s200.toFixed(2)} s = ${mbps.toFixed(1)} MB/s (target >= 75 MB/s)`);
  console.log(`[http bench] 20 MiB body: ${((20 * MiB) / 1e6 / result.s20).toFixed(1)} MB/s`);
  if (result.bare)
    console.log(`[http bench] bare command replies of 4 MiB at the same time: ${result.bare.toFixed(1)} MB/s`);
  console.log(
    `[http bench] load average at the end: ${os
      .loadavg()
      .map((l) => l.toFixed(1))
      .join(' ')}`,
  );
  const kib = (p: string) => ((peaks.get(p) ?? 0) / 1024).toFixed(0);
  console.log(
    `[http bench] shell RSS peak: idle ${kib('idle')} MiB, 20 MiB body ${kib('body20')} MiB, 200 MB body ${kib('body200')} MiB (target: flat with the body size)`,
  );
});

it('small request round trip', async () => {
  const { result } = await measured(`
    const batch = 10, batches = 60, times = [];
    for (let i = 0; i < 20; i++) await (await fetch(base + '/bytes?size=2048')).text();
    for (let b = 0; b < batches; b++) {
      const t0 = performance.now();
      for (let i = 0; i < batch; i++) {
        const text = await (await fetch(base + '/bytes?size=2048')).text();
        if (text.length !== 2048) throw new Error('short');
      }
      times.push((performance.now() - t0) / batch);
    }
    times.sort((a, b) => a - b);
    // The bare command round trip at the same time (test builds only); a fetch makes four.
    const { invoke } = window.__velmoraTest.modules['ui/platform/shell/invoke.ts'];
    const bare = [];
    try {
      for (let b = 0; b < 30; b++) {
        const t0 = performance.now();
        for (let i = 0; i < 10; i++) await invoke('plugin:bridge_test|empty', {});
        bare.push((performance.now() - t0) / 10);
      }
    } catch {}
    bare.sort((a, b) => a - b);
    // Where one request's time goes: the four commands a fetch makes.
    const stage = [0, 0, 0, 0];
    for (let i = 0; i < 40; i++) {
      let t = performance.now();
      const rid = await invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: base + '/bytes?size=2048', headers: [] } });
      stage[0] += performance.now() - t; t = performance.now();
      const head = await invoke('plugin:http|fetch_send', { rid });
      stage[1] += performance.now() - t; t = performance.now();
      await invoke('plugin:http|fetch_read_body', { rid: head.rid });
      stage[2] += performance.now() - t; t = performance.now();
      await invoke('plugin:http|fetch_read_body', { rid: head.rid });
      stage[3] += performance.now() - t;
    }
    const [prepare, send, read, end] = stage.map((x) => x / 40);
    return { prepare, send, read, end, bare: bare.length ? bare[Math.floor(bare.length / 2)] : 0, median: times[Math.floor(times.length / 2)], p90: times[Math.floor(times.length * 0.9)] };
  `);
  console.log(
    `[http bench] 2 KB fetch -> text: median ${result.median.toFixed(2)} ms, p90 ${result.p90.toFixed(2)} ms (batches of 10; target median <= 5 ms)`,
  );
  if (result.bare)
    console.log(`[http bench] bare command round trip at the same time: median ${result.bare.toFixed(2)} ms`);
  console.log(
    `[http bench] mean per command: fetch ${result.prepare.toFixed(2)} ms, fetch_send ${result.send.toFixed(2)} ms, fetch_read_body ${result.read.toFixed(2)} ms, final read ${result.end.toFixed(2)} ms`,
  );
  console.log(
    `[http bench] load average: ${os
      .loadavg()
      .map((l) => l.toFixed(1))
      .join(' ')}`,
  );
});

it('200 concurrent requests', async () => {
  const { result, threads } = await measured(`
    const { invoke } = window.__velmoraTest.modules['ui/platform/shell/invoke.ts'];
    await (await fetch(base + '/empty')).text();
    phase('before'); await new Promise((r) => setTimeout(r, 300));
    phase('burst');
    const t0 = performance.now();
    const sizes = await Promise.all(Array.from({ length: 200 }, (_, i) =>
      fetch(base + '/bytes?size=' + (10000 + i)).then((r) => r.arrayBuffer()).then((b) => b.byteLength)));
    const ms = performance.now() - t0;
    const ok = sizes.every((n, i) => n === 10000 + i);
    // Every body was released at its end: the raw commands see no live body of
    // a fresh request beyond its own.
    const rid = await invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: base + '/empty', headers: [] } });
    const head = await invoke('plugin:http|fetch_send', { rid });
    await invoke('plugin:http|fetch_read_body', { rid: head.rid });
    let stale = 0;
    for (let id = 1; id < head.rid; id++) {
      try { await invoke('plugin:http|fetch_read_body', { rid: id }); stale++; } catch {}
    }
    await new Promise((r) => setTimeout(r, 1000));
    phase('after'); await new Promise((r) => setTimeout(r, 300));
    return { ms, ok: ok ? 1 : 0, stale };
  `);
  console.log(
    `[http bench] 200 concurrent 10 KB requests: ${result.ms.toFixed(0)} ms, all complete: ${result.ok === 1}, bodies left: ${result.stale}, shell threads before ${threads.get('before')} / after ${threads.get('after')}`,
  );
});
