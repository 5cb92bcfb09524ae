// The one status line of the settings page: a text that disappears after its own time.
// A newer text replaces the shown one at once and gets its full time (the old timer is
// cleared); after destroy() nothing is shown any more.
export const STATUS_MS = 3000;

export class StatusLine {
  #text: string | null = null;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #listeners = new Set<() => void>();
  #destroyed = false;

  get text(): string | null {
    return this.#text;
  }

  show(text: string, ms: number = STATUS_MS): void {
    if (this.#destroyed) return;
    clearTimeout(this.#timer);
    this.#text = text;
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      this.#text = null;
      this.#emit();
    }, ms);
    this.#emit();
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  destroy(): void {
    this.#destroyed = true;
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#listeners.clear();
  }

  #emit(): void {
    for (const listener of [...this.#listeners]) listener();
  }
}
