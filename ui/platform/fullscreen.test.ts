// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const windowCalls = { isFullscreen: vi.fn(), setFullscreen: vi.fn() };
vi.mock('./shell/window', () => ({
  isFullscreen: () => windowCalls.isFullscreen(),
  setFullscreen: (value: boolean) => windowCalls.setFullscreen(value),
}));

async function controller(inShell: boolean, startsFullscreen: Promise<boolean> = Promise.resolve(false)) {
  vi.resetModules();
  if (inShell) (window as unknown as Record<string, unknown>).__VELMORA_BRIDGE__ = {};
  else delete (window as unknown as Record<string, unknown>).__VELMORA_BRIDGE__;
  windowCalls.isFullscreen.mockReturnValueOnce(startsFullscreen);
  const mod = await import('./fullscreen');
  await Promise.resolve();
  return mod;
}

const layer = () =>
  [...document.body.children].find((el) => (el as HTMLElement).style.zIndex === '99999') as HTMLElement | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  windowCalls.isFullscreen.mockReset().mockResolvedValue(false);
  windowCalls.setFullscreen.mockReset().mockResolvedValue(undefined);
  document.body.innerHTML = '';
});
afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__VELMORA_BRIDGE__;
  vi.useRealTimers();
});

describe('fullscreen controller', () => {
  it('fades to black, changes the window, fades back and only then tells listeners', async () => {
    const fs = await controller(true);
    const heard: boolean[] = [];
    fs.subscribeFullscreen((on) => heard.push(on));
    const done = fs.toggleFullscreen();
    expect(layer()?.style.opacity).toBe('0');
    await vi.advanceTimersByTimeAsync(17);
    expect(layer()?.style.opacity).toBe('1');
    expect(windowCalls.setFullscreen).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(120);
    expect(windowCalls.setFullscreen).toHaveBeenCalledWith(true);
    expect(fs.getFullscreenState()).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(layer()?.style.opacity).toBe('0');
    expect(heard).toEqual([]);
    // No transition end arrives here: the layer still goes 300 ms after the fade-out began.
    await vi.advanceTimersByTimeAsync(300);
    await done;
    expect(layer()).toBeUndefined();
    expect(heard).toEqual([true]);
  });

  it('does nothing when the state is already the asked one, nor outside the shell', async () => {
    const fs = await controller(true);
    const heard = vi.fn();
    fs.subscribeFullscreen(heard);
    await fs.setFullscreenState(false);
    expect(layer()).toBeUndefined();
    const plain = await controller(false);
    await plain.toggleFullscreen();
    expect(layer()).toBeUndefined();
    expect(windowCalls.setFullscreen).not.toHaveBeenCalled();
    expect(heard).not.toHaveBeenCalled();
  });

  it.each([
    ['the window reports its state', () => windowCalls.isFullscreen.mockResolvedValue(false), false],
    ['the window cannot be asked either', () => windowCalls.isFullscreen.mockRejectedValue(new Error('gone')), false],
  ])('does not report a failed change as done when %s', async (_name, arrange, expected) => {
    const fs = await controller(true);
    windowCalls.setFullscreen.mockRejectedValue(new Error('refused'));
    arrange();
    const heard: boolean[] = [];
    fs.subscribeFullscreen((on) => heard.push(on));
    const done = fs.toggleFullscreen();
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    expect(heard).toEqual([expected]);
    expect(fs.getFullscreenState()).toBe(expected);
    expect(layer()).toBeUndefined();
  });

  it('takes the start-up answer, unless a toggle started before it came', async () => {
    const fs = await controller(true, Promise.resolve(true));
    expect(fs.getFullscreenState()).toBe(true);

    let answer!: (v: boolean) => void;
    const late = await controller(true, new Promise<boolean>((r) => (answer = r)));
    const done = late.toggleFullscreen();
    answer(false);
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    expect(late.getFullscreenState()).toBe(true);
  });

  it('aims two quick toggles at the same state', async () => {
    const fs = await controller(true);
    const both = Promise.all([fs.toggleFullscreen(), fs.toggleFullscreen()]);
    await vi.advanceTimersByTimeAsync(1000);
    await both;
    expect(windowCalls.setFullscreen.mock.calls).toEqual([[true], [true]]);
    expect(fs.getFullscreenState()).toBe(true);
  });
});
