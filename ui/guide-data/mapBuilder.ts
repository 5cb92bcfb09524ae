// Builds the programme map on the page from packed batches as they arrive, a slice at a time
// between tasks of the page, so that no task runs long however large the guide.
import { PackedReader, type PackedPrograms } from './columns';
import type { ProgramMap } from './types';
import { sortByStart } from './xmltv';

/** Longest stretch of building programmes before the page thread is given back. */
const BUILD_SLICE_MS = 10;
/** Programmes built between two looks at the clock. */
const BUILD_STEP = 1_000;
/** Longest stretch of building (over several slices) before a frame is let through. */
const FRAME_EVERY_MS = 32;

/**
 * A new task of the page, with input handled before it. setTimeout(0) is not used: chained from
 * its own callbacks it waits at least 4 ms once nested five deep, and over the ~100 slices of a
 * large guide those waits added a third to the build's time on an idle page.
 */
let wakeUp: MessagePort | null = null;
const waiting: Array<() => void> = [];
function nextTask(): Promise<void> {
  if (typeof MessageChannel !== 'function') return new Promise((resolve) => setTimeout(resolve, 0));
  if (!wakeUp) {
    const channel = new MessageChannel();
    channel.port2.onmessage = () => waiting.shift()?.();
    // Node's ports keep a process alive; the page's have no such method.
    (channel.port2 as { unref?: () => void }).unref?.();
    wakeUp = channel.port1;
  }
  return new Promise((resolve) => {
    waiting.push(resolve);
    wakeUp!.postMessage(0);
  });
}

/**
 * After the next frame has been drawn. Message tasks run ahead of the page's rendering, so a
 * build made only of them could hold frames back; a page that draws nothing (hidden, or no
 * document) only takes a new task.
 */
function afterFrame(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function' || typeof document === 'undefined' || document.hidden) {
    return nextTask();
  }
  return new Promise<void>((resolve) => {
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve();
    };
    // A window that stops drawing while the build waits (minimised) still lets it go on.
    const timer = setTimeout(go, 100);
    requestAnimationFrame(() => void nextTask().then(go));
  });
}

/** Batches in, map out: grouped by channel in first-programme order, each list sorted by start. */
export class MapBuilder {
  readonly map: ProgramMap = new Map();
  private readonly queue: PackedReader[] = [];
  private running: Promise<void> | null = null;
  private stopped = false;
  buildMs = 0;
  sortMs = 0;

  add(packed: PackedPrograms): void {
    if (this.stopped) return;
    this.queue.push(new PackedReader(packed));
    this.running ??= this.run();
  }

  stop(): void {
    this.stopped = true;
    this.queue.length = 0;
  }

  /** When a frame was last let through (or the build began after a pause). */
  private frameAt = 0;

  private async run(): Promise<void> {
    this.frameAt = performance.now();
    while (this.queue.length && !this.stopped) {
      const start = performance.now();
      do {
        const reader = this.queue[0];
        reader.addTo(this.map, BUILD_STEP);
        if (reader.done) this.queue.shift();
      } while (this.queue.length && performance.now() - start < BUILD_SLICE_MS);
      this.buildMs += performance.now() - start;
      await this.pause();
    }
    this.running = null;
  }

  private async pause(): Promise<void> {
    if (performance.now() - this.frameAt < FRAME_EVERY_MS) return nextTask();
    await afterFrame();
    this.frameAt = performance.now();
  }

  /** Waits for every batch added so far, then sorts each channel's list (stable), in slices. */
  async finish(): Promise<ProgramMap> {
    while (this.running) await this.running;
    let start = performance.now();
    this.frameAt = start;
    for (const list of this.map.values()) {
      sortByStart(list);
      if (performance.now() - start >= BUILD_SLICE_MS) {
        this.sortMs += performance.now() - start;
        await this.pause();
        start = performance.now();
      }
    }
    this.sortMs += performance.now() - start;
    return this.map;
  }
}
