// Test-side half of the page scripts' `screen(name)` pauses (page-helpers.ts): takes a
// screenshot of the window at each, and records how many requests the fixture server still
// holds open then (a page that gave up a request has had it withdrawn in the shell, so the
// server sees its connection close). Screenshots go to tests/output/.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import type { IptvServer } from '../fixtures/iptv-server/server';
import { repoRoot, type RunningShell } from './harness';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
export const outDir = join(repoRoot, 'tests', 'output');

function x(display: string, cmd: string, args: string[]): string {
  const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return (r.stdout ?? '') + (r.stderr ?? '');
}

/** Answers the script's screenshot requests until the shell ends; the open requests seen at each. */
export async function followShell(
  shell: RunningShell,
  iptv: Pick<IptvServer, 'unanswered'>,
  prefix: string,
): Promise<Record<string, number>> {
  mkdirSync(outDir, { recursive: true });
  const open: Record<string, number> = {};
  while (shell.child.exitCode === null && shell.child.signalCode === null) {
    for (const [, name] of (shell.stdout() + shell.stderr()).matchAll(/E2E-SCREEN (\w+)/g)) {
      if (name in open) continue;
      // The page gave up its request at the limit; the shell's withdrawal closes the connection.
      for (let i = 0; i < 40 && iptv.unanswered() > 0; i++) await sleep(50);
      open[name] = iptv.unanswered();
      // The window's picture reaches the X server's frame buffer late under Xvfb; a pointer move
      // over the window makes it draw the current frame. A picture of one colour is taken again.
      const file = join(outDir, `${prefix}-${name}.png`);
      for (let attempt = 0; attempt < 6; attempt++) {
        for (const y of [500, 520, 540]) {
          x(shell.display, 'xdotool', ['mousemove', String(900 + attempt * 40), String(y + attempt)]);
          await sleep(200);
        }
        const win = x(shell.display, 'xdotool', ['search', '--onlyvisible', '--name', 'Velmora']).trim().split('\n')[0];
        x(shell.display, 'import', ['-window', win || 'root', file]);
        if (existsSync(file) && statSync(file).size > 8_000) break;
      }
    }
    await sleep(100);
  }
  return open;
}
