// The player overlay's one-shot timers: the header and the channel banner hide a while
// after the last activity, and the root takes the focus back on the next frame after a
// sub-overlay closes. One instance per overlay; destroy() clears everything pending.

export const PLAYER_HEADER_HIDE_MS = 3000;
export const CHANNEL_BANNER_MS = 5000;

export interface OverlayTimerHandlers {
  setHeaderVisible(on: boolean): void;
  setBannerVisible(on: boolean): void;
  focusRoot(): void;
}

export class OverlayTimers {
  private headerTimer: ReturnType<typeof setTimeout> | null = null;
  private bannerTimer: ReturnType<typeof setTimeout> | null = null;
  private focusFrame: number | null = null;
  private destroyed = false;

  constructor(private readonly handlers: OverlayTimerHandlers) {}

  /** Shows the header and hides it again `PLAYER_HEADER_HIDE_MS` after the last call. */
  revealHeader(): void {
    if (this.destroyed) return;
    this.handlers.setHeaderVisible(true);
    if (this.headerTimer !== null) clearTimeout(this.headerTimer);
    this.headerTimer = setTimeout(() => {
      this.headerTimer = null;
      this.handlers.setHeaderVisible(false);
    }, PLAYER_HEADER_HIDE_MS);
  }

  /** Shows the banner and hides it again `CHANNEL_BANNER_MS` after the last call. */
  revealBanner(): void {
    if (this.destroyed) return;
    this.handlers.setBannerVisible(true);
    if (this.bannerTimer !== null) clearTimeout(this.bannerTimer);
    this.bannerTimer = setTimeout(() => {
      this.bannerTimer = null;
      this.handlers.setBannerVisible(false);
    }, CHANNEL_BANNER_MS);
  }

  /** Focuses the root on the next animation frame (once, however often it is asked). */
  focusRootSoon(): void {
    if (this.destroyed || this.focusFrame !== null) return;
    this.focusFrame = requestAnimationFrame(() => {
      this.focusFrame = null;
      this.handlers.focusRoot();
    });
  }

  destroy(): void {
    this.destroyed = true;
    if (this.headerTimer !== null) clearTimeout(this.headerTimer);
    if (this.bannerTimer !== null) clearTimeout(this.bannerTimer);
    if (this.focusFrame !== null) cancelAnimationFrame(this.focusFrame);
    this.headerTimer = this.bannerTimer = this.focusFrame = null;
  }
}
