// The one place that switches the window in and out of fullscreen. The jump of the
// window's size hides behind a short fade through black. Outside the shell nothing happens.
import { isDesktopShell } from './shell/invoke';
import { isFullscreen, setFullscreen } from './shell/window';

const FADE_IN_DELAY_MS = 120;
const FADE_OUT_DELAY_MS = 100;
const REMOVE_FALLBACK_MS = 300;

type Listener = (fullscreen: boolean) => void;

class FullscreenController {
  private readonly inShell = isDesktopShell();
  private flag = false;
  private readonly listeners = new Set<Listener>();
  /** Raised by every change started here: a start-up answer that comes later is stale. */
  private changes = 0;

  constructor() {
    if (!this.inShell) return;
    const asked = this.changes;
    isFullscreen().then(
      (value) => {
        if (this.changes !== asked) return;
        this.flag = value === true;
        this.notify();
      },
      () => {
        // The flag stays off.
      },
    );
  }

  get(): boolean {
    return this.flag;
  }

  subscribe(listener: Listener): () => void {
    // A wrapper per call, so the same function subscribed twice is two subscriptions.
    const entry: Listener = (value) => listener(value);
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  }

  async toggle(): Promise<void> {
    if (!this.inShell) return;
    await this.change(!this.flag);
  }

  async set(on: boolean): Promise<void> {
    if (!this.inShell || this.flag === on) return;
    await this.change(on);
  }

  private async change(target: boolean): Promise<void> {
    this.changes++;
    const before = this.flag;
    await fadeTransition(async () => {
      this.flag = target;
      try {
        await setFullscreen(target);
      } catch {
        // The window did not change as asked: take its own word for its state, else
        // keep the state it had, so listeners are never told of a change that failed.
        try {
          this.flag = (await isFullscreen()) === true;
        } catch {
          this.flag = before;
        }
      }
    });
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener(this.flag);
  }
}

const controller = new FullscreenController();

export function toggleFullscreen(): Promise<void> {
  return controller.toggle();
}

export function setFullscreenState(on: boolean): Promise<void> {
  return controller.set(on);
}

export function getFullscreenState(): boolean {
  return controller.get();
}

/** Called with the flag at every change (not at subscription). */
export function subscribeFullscreen(listener: Listener): () => void {
  return controller.subscribe(listener);
}

/** Fades to black, runs the action, fades back in; settles once the black layer is gone. */
export function fadeTransition(action: () => Promise<unknown>): Promise<void> {
  return new Promise<void>((resolve) => {
    const layer = document.createElement('div');
    Object.assign(layer.style, {
      position: 'fixed',
      inset: '0',
      background: '#000',
      zIndex: '99999',
      opacity: '0',
      transition: 'opacity 0.1s ease',
      pointerEvents: 'none',
    });
    document.body.appendChild(layer);
    // Have the layer's style computed at opacity 0 now: otherwise its first style is the
    // opacity 1 set on the next frame, and a first style has nothing to fade from.
    void getComputedStyle(layer).opacity;

    let finished = false;
    let fallback: ReturnType<typeof setTimeout> | undefined;
    const finish = () => {
      if (finished) return;
      finished = true;
      layer.removeEventListener('transitionend', onEnd);
      if (fallback !== undefined) clearTimeout(fallback);
      layer.remove();
      resolve();
    };
    const onEnd = (event: TransitionEvent) => {
      if (event.propertyName === 'opacity' && layer.style.opacity === '0') finish();
    };

    requestAnimationFrame(() => {
      layer.style.opacity = '1';
      setTimeout(() => {
        const settled = () => {
          setTimeout(() => {
            layer.addEventListener('transitionend', onEnd);
            layer.style.opacity = '0';
            fallback = setTimeout(finish, REMOVE_FALLBACK_MS);
          }, FADE_OUT_DELAY_MS);
        };
        // A throwing action still fades back in.
        Promise.resolve().then(action).then(settled, settled);
      }, FADE_IN_DELAY_MS);
    });
  });
}
