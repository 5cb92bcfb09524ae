// Start-up of the built application in Chromium: a stored connection of 10,000 channels with
// ~1 million cached programmes, from navigation start to the first guide paint, and the largest
// frame gap while the loading screen shows. Prints figures; asserts only that the guide showed.
import path from 'node:path';
import { chromium } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startAppServer, type AppServer } from '../tests/browser/app-server';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../tests/browser/lib/chromium';
import {
  frameMonitor,
  measureScript,
  printFigures,
  setupScript,
  startStartupFixture,
  type StartupFigures,
  type StartupFixture,
} from './startup-common';

let fixture: StartupFixture;
let app: AppServer;

beforeAll(async () => {
  fixture = await startStartupFixture();
  app = await startAppServer({ distDir: process.env.VELMORA_APP_DIST ?? path.resolve(import.meta.dirname, '../dist') });
});
afterAll(async () => {
  await app?.close();
  await fixture?.close();
});

test('start-up to the first guide paint in Chromium', async () => {
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(app.url + '/');
    const setup = (await page.evaluate(
      `(async () => { ${setupScript(fixture.playlistUrl, fixture.guideUrl)} })()`,
    )) as { loadedMs: number };
    await page.evaluate('new Promise((r) => setTimeout(r, 1500))');
    await page.addInitScript(frameMonitor);
    await page.reload();
    const figures = (await page.evaluate(`(async () => { ${measureScript} })()`)) as StartupFigures;
    printFigures('Chromium', figures, setup.loadedMs);
    expect(figures.firstGuidePaint).not.toBeNull();
  } finally {
    await browser.close();
  }
});
