// What the settings page's plain classes share: an owner destroys them, React observes them.
export interface Owned {
  destroy(): void;
}

export interface Observable {
  subscribe(listener: () => void): () => void;
}

/** Base of the page's plain classes: change listeners, and silence after destroy(). */
export class Notifier implements Owned, Observable {
  #listeners = new Set<() => void>();
  #destroyed = false;

  protected get destroyed(): boolean {
    return this.#destroyed;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  destroy(): void {
    this.#destroyed = true;
    this.#listeners.clear();
  }

  protected emit(): void {
    if (this.#destroyed) return;
    for (const listener of [...this.#listeners]) listener();
  }
}
