// Test hook: guide data and guide state on window.__guide, plus a frame-gap monitor.
import * as cache from '../../../ui/guide-data/cache';
import * as loaders from '../../../ui/guide-data/loaders';
import * as workerRun from '../../../ui/guide-data/workerRun';
import * as xmltv from '../../../ui/guide-data/xmltv';
import { useGuideStore } from '../../../ui/guide-state/store';

/** Longest gap between animation frames while running `fn`, and its duration. */
async function measure<T>(fn: () => Promise<T>): Promise<{ value: T; ms: number; maxFrameGapMs: number }> {
  let last = performance.now();
  let maxGap = 0;
  let running = true;
  const tick = (t: number) => {
    maxGap = Math.max(maxGap, t - last);
    last = t;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const start = performance.now();
  const value = await fn();
  const ms = performance.now() - start;
  running = false;
  maxGap = Math.max(maxGap, performance.now() - last);
  return { value, ms, maxFrameGapMs: maxGap };
}

Object.assign(window, {
  __guide: { ...cache, ...loaders, ...workerRun, ...xmltv, useGuideStore, measure },
});
document.title = 'guide ready';
