// Guide grid figures in Chromium at 1280×800: a synthetic guide of 10,000 channels × 7 days
// (1.4 million programmes) in the store, then 10 s of scripted vertical and 10 s of horizontal
// scrolling. Prints the frame intervals, long tasks and the most rows and blocks in the
// document, and the same for 1,000 channels beside them.
import os from 'node:os';
import { afterAll, beforeAll, it } from 'vitest';
import { startTestPages, type TestPages } from '../tests/browser/lib/test-pages';

let env: TestPages;
beforeAll(async () => {
  env = await startTestPages(['grid'], { args: ['--js-flags=--max-old-space-size=4096'] }, { production: true });
});

afterAll(async () => {
  await env?.close();
});

export interface ScrollFigures {
  frames: number;
  p50: number;
  p95: number;
  p99: number;
  max: number;
  longTasks: number;
  longestTask: number;
  maxRows: number;
  maxBlocks: number;
  loaf: { count: number; script: number; layout: number; total: number };
}

export function printRun(label: string, f: ScrollFigures, frameTarget: number): void {
  console.log(
    `${label.padEnd(46)} frames ${String(f.frames).padStart(4)}  p50 ${f.p50.toFixed(1)}  p95 ${f.p95.toFixed(1)} ms (target <= ${frameTarget})` +
      `  p99 ${f.p99.toFixed(1)}  max ${f.max.toFixed(1)}  tasks > 50 ms: ${f.longTasks} (longest ${f.longestTask.toFixed(0)})` +
      `  rows <= ${f.maxRows} (~30)  blocks <= ${f.maxBlocks} (~400)`,
  );
  if (f.loaf.count > 0) {
    console.log(
      `${''.padEnd(46)} long frames ${f.loaf.count}: ${f.loaf.total.toFixed(0)} ms, of which script ${f.loaf.script.toFixed(0)} ms,` +
        ` style and layout ${f.loaf.layout.toFixed(0)} ms`,
    );
  }
}

async function run(channels: number): Promise<void> {
  const page = await env.browser.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${env.app.url}/grid.html`);
  await page.waitForFunction(() => document.title === 'grid ready');
  const setup = await page.evaluate(async (n) => {
    const g = (window as any).__grid;
    const start = g.timeline.guideWindowStart(Date.now()) - 2 * 86_400_000;
    let t = performance.now();
    const { programmes } = g.synthetic({ channels: n, days: 7, perDay: 20, start });
    const storeMs = performance.now() - t;
    t = performance.now();
    g.mount();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const mountMs = performance.now() - t;
    const heapMb = ((performance as any).memory?.usedJSHeapSize ?? 0) / 1e6;
    return { programmes, storeMs, mountMs, heapMb };
  }, channels);
  console.log(
    `${channels} channels: ${setup.programmes} programmes into the store in ${setup.storeMs.toFixed(0)} ms,` +
      ` first grid render ${setup.mountMs.toFixed(0)} ms, JS heap ${setup.heapMb.toFixed(0)} MB`,
  );
  // The store was just filled with 1.4 million new objects; a user starts scrolling a moment after
  // the guide appears, by when the collector has dealt with them. Give it that moment.
  await page.waitForTimeout(3000);
  const load = () => `(load ${os.loadavg()[0].toFixed(1)})`;
  const vertical = await page.evaluate(() => (window as any).__grid.scrollRun('y', 10_000, 40));
  printRun(`${channels} ch, vertical 40 px/frame ${load()}`, vertical, 16.7);
  const horizontal = await page.evaluate(() => (window as any).__grid.scrollRun('x', 10_000, 24));
  printRun(`${channels} ch, horizontal 24 px/frame ${load()}`, horizontal, 16.7);
  await page.close();
}

it('machine load', () => {
  console.log(
    `load average ${os
      .loadavg()
      .map((l) => l.toFixed(1))
      .join(' ')} on ${os.cpus().length} cores (figures are only meaningful well below the core count)`,
  );
});

it('grid of 10,000 channels × 7 days', () => run(10_000));
it('grid of 1,000 channels × 7 days', () => run(1_000));
