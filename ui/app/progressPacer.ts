// Loaders report their progress texts as fast as they get through their steps, often several in
// one tick ("Authenticating...", "Trying primary server...", "Connected via fallback 1 server"):
// drawn as they come, all but the last would be replaced before anyone could read them. The
// pacer shows every text in order and keeps each up for a least time; the loaders never wait
// for it, only whoever shows the next screen waits until the last text has had its time.

/** Least time each progress text stays on screen. */
export const PROGRESS_SHOW_MS = 300;

export class ProgressPacer {
  private readonly queue: string[] = [];
  private shownAt = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private waiters: Array<() => void> = [];
  private destroyed = false;

  constructor(
    private readonly show: (text: string) => void,
    private readonly showMs = PROGRESS_SHOW_MS,
    // The monotonic clock: a wall clock set back while a text shows would hold the next one
    // for as long as it was set back.
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** Queues a text; it shows at once when the one before has had its time. */
  push = (text: string): void => {
    if (this.destroyed) return;
    this.queue.push(text);
    this.pump();
  };

  /** Resolves once every queued text has shown and the last one has had its time. */
  drained(): Promise<void> {
    if (this.destroyed) return Promise.resolve();
    return new Promise((resolve) => {
      this.waiters.push(resolve);
      this.pump();
    });
  }

  /** Drops what is still queued and clears the timer; waiters are let go. */
  destroy(): void {
    this.destroyed = true;
    this.queue.length = 0;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.release();
  }

  private pump(): void {
    while (this.timer === null && !this.destroyed) {
      const wait = this.shownAt + this.showMs - this.now();
      if (wait > 0) {
        if (this.queue.length === 0 && this.waiters.length === 0) return;
        this.timer = setTimeout(() => {
          this.timer = null;
          this.pump();
        }, wait);
        return;
      }
      const next = this.queue.shift();
      if (next === undefined) {
        this.release();
        return;
      }
      this.shownAt = this.now();
      this.show(next);
    }
  }

  private release(): void {
    const waiters = this.waiters;
    this.waiters = [];
    for (const resolve of waiters) resolve();
  }
}
