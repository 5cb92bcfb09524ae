// Builds the programme map on the page from packed batches as they arrive, a slice at a time
// between tasks of the page, so that no task runs long however large the guide.
import { PackedReader, type PackedPrograms } from './columns';
import type { ProgramMap } from './types';
import { sortByStart } from './xmltv';

/** Longest stretch of building programmes before the page thread is given back. */
const BUILD_SLICE_MS = 10;
/** Programmes built between two looks at the clock. */
const BUILD_STEP = 1_000;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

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

  private async run(): Promise<void> {
    while (this.queue.length && !this.stopped) {
      const start = performance.now();
      do {
        const reader = this.queue[0];
        reader.addTo(this.map, BUILD_STEP);
        if (reader.done) this.queue.shift();
      } while (this.queue.length && performance.now() - start < BUILD_SLICE_MS);
      this.buildMs += performance.now() - start;
      await nextTask();
    }
    this.running = null;
  }

  /** Waits for every batch added so far, then sorts each channel's list (stable), in slices. */
  async finish(): Promise<ProgramMap> {
    while (this.running) await this.running;
    let start = performance.now();
    for (const list of this.map.values()) {
      sortByStart(list);
      if (performance.now() - start >= BUILD_SLICE_MS) {
        this.sortMs += performance.now() - start;
        await nextTask();
        start = performance.now();
      }
    }
    this.sortMs += performance.now() - start;
    return this.map;
  }
}
