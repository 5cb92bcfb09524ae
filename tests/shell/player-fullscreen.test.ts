// The fullscreen controller in the real shell with a window manager: the window goes
// fullscreen behind the black layer, listeners hear of it once the layer is gone, and back.
import { expect, it } from 'vitest';
import { runInShell, scriptError } from './harness';

it('switches the window in and out of fullscreen behind a fade', async () => {
  const run = await runInShell(
    `while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
     const fs = window.__velmoraTest.modules['ui/platform/fullscreen.ts'];
     const { isFullscreen } = window.__velmoraTest.modules['ui/platform/shell/window.ts'];
     await new Promise((r) => setTimeout(r, 500));
     const heard = [];
     const layerSeen = [];
     fs.subscribeFullscreen((on) => { heard.push(on); layerSeen.push(document.body.querySelectorAll('div[style*="99999"]').length); });
     const before = fs.getFullscreenState();
     await fs.toggleFullscreen();
     await new Promise((r) => setTimeout(r, 500));
     const on = [fs.getFullscreenState(), await isFullscreen()];
     await fs.setFullscreenState(true);
     await fs.setFullscreenState(false);
     await new Promise((r) => setTimeout(r, 500));
     const off = [fs.getFullscreenState(), await isFullscreen()];
     return { before, on, off, heard, layerSeen, left: document.body.querySelectorAll('div[style*="99999"]').length };`,
    { windowManager: true, timeoutMs: 60_000 },
  );
  if (run.exitCode !== 0) throw new Error(scriptError(run) ?? run.stderr.slice(-2000));
  expect(run.result).toEqual({
    before: false,
    on: [true, true],
    off: [false, false],
    heard: [true, false],
    layerSeen: [0, 0],
    left: 0,
  });
});
