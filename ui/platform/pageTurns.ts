// Long work on the page's thread (a parse, an inflate) gives the thread back now and then, so
// that the window keeps drawing while it runs.

/** The next task: a frame due meanwhile is drawn first. */
export const nextTask = (): Promise<void> => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Counts how long the work has held the thread and gives it back once that passes `holdMs`. */
export class PageTurns {
  private held = performance.now();

  constructor(private readonly holdMs: number) {}

  /** The page has just had its turn: count from now. */
  restart(): void {
    this.held = performance.now();
  }

  /** Call between pieces of the work: waits for the next task once the work has held the thread `holdMs`. */
  async between(): Promise<void> {
    if (performance.now() - this.held < this.holdMs) return;
    await nextTask();
    this.restart();
  }
}
