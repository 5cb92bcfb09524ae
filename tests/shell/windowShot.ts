// Screenshots of the shell's window from outside, for the tests that drive the application.
import { spawnSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Runs an X client on the display; gives what it printed. */
export function onDisplay(display: string, cmd: string, args: string[]): string {
  const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return (r.stdout ?? '') + (r.stderr ?? '');
}

/**
 * Writes a picture of the Velmora window to `file`. The window's picture reaches the X server's
 * frame buffer late under Xvfb; a pointer move over the window makes it draw the current frame.
 * A picture of one colour (a small file) is taken again.
 */
export async function shootWindow(display: string, file: string): Promise<void> {
  for (let attempt = 0; attempt < 6; attempt++) {
    for (const y of [500, 520, 540]) {
      onDisplay(display, 'xdotool', ['mousemove', String(900 + attempt * 40), String(y + attempt)]);
      await sleep(200);
    }
    const win = onDisplay(display, 'xdotool', ['search', '--onlyvisible', '--name', 'Velmora']).trim().split('\n')[0];
    onDisplay(display, 'import', ['-window', win || 'root', file]);
    if (existsSync(file) && statSync(file).size > 8_000) return;
  }
}
