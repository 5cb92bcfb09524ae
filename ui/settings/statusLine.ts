// The one status line of the settings page: a text that disappears after its own time.
// A newer text replaces the shown one at once and gets its full time (the old timer is
// cleared); after destroy() nothing is shown any more.
import { Notifier } from '../platform/notifier';

export const STATUS_MS = 3000;

export class StatusLine extends Notifier {
  #text: string | null = null;
  #timer: ReturnType<typeof setTimeout> | undefined;

  get text(): string | null {
    return this.#text;
  }

  show(text: string, ms: number = STATUS_MS): void {
    if (this.destroyed) return;
    clearTimeout(this.#timer);
    this.#text = text;
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      this.#text = null;
      this.emit();
    }, ms);
    this.emit();
  }

  override destroy(): void {
    super.destroy();
    clearTimeout(this.#timer);
    this.#timer = undefined;
  }
}
