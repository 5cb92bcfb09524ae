// Test-side half of the page scripts' `screen(name)` pauses (page-helpers.ts): takes a
// screenshot of the window at each, and records how many requests the fixture server still
// holds open then (a page that gave up a request has had it withdrawn in the shell, so the
// server sees its connection close). Screenshots go to tests/output/.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { IptvServer } from '../fixtures/iptv-server/server';
import { repoRoot, type RunningShell } from './harness';
import { shootWindow } from './windowShot';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
export const outDir = join(repoRoot, 'tests', 'output');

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
      await shootWindow(shell.display, join(outDir, `${prefix}-${name}.png`));
    }
    await sleep(100);
  }
  return open;
}
