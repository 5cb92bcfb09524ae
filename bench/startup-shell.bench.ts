// Start-up of the release build in the real shell under Xvfb: a first run caches the guide
// through the wizard, then a second start with the same home times the connect of the stored
// connection (10,000 channels, ~1 million cached programmes) to the first guide paint. The page
// script starts once the entry page has loaded, so the frame watch begins there.
import { rmSync } from 'node:fs';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { homeEnv, runInShell, scriptError, startShell } from '../tests/shell/harness';
import {
  measureScript,
  printFigures,
  setupScript,
  startStartupFixture,
  type StartupFigures,
  type StartupFixture,
} from './startup-common';

let fixture: StartupFixture;

beforeAll(async () => {
  fixture = await startStartupFixture();
});
afterAll(async () => {
  await fixture?.close();
});

test('start-up to the first guide paint in the real shell', async () => {
  const shell = await startShell(setupScript(fixture.playlistUrl, fixture.guideUrl), {
    page: 'app',
    windowManager: true,
    timeoutMs: 840_000,
    keepHome: true,
  });
  const first = await shell.done;
  const home = shell.home;
  expect(scriptError(first), first.stderr.slice(-2000)).toBeUndefined();
  const setup = first.result as { loadedMs: number };
  const env = homeEnv(home);
  try {
    const second = await runInShell(measureScript, { page: 'app', windowManager: true, timeoutMs: 300_000, env });
    expect(scriptError(second), second.stderr.slice(-2000)).toBeUndefined();
    const figures = second.result as StartupFigures;
    printFigures('real shell', figures, setup.loadedMs);
    expect(figures.firstGuidePaint).not.toBeNull();
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
