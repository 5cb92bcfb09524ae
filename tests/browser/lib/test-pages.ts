// What most browser test files start with: some test pages built once for the file, served
// by the app server, and one Chromium; everything ends with the file.
import { rmSync } from 'node:fs';
import { afterAll, beforeAll } from 'vitest';
import { type AppServer, startAppServer } from '../app-server';
import { type BuildOptions, buildTestPages } from './build-pages';
import { type ChromiumSession, launchChromium } from './chromium';

export interface TestPages {
  app: AppServer;
  browser: ChromiumSession;
  close(): Promise<void>;
}

/** Builds `pages` (names of tests/browser/pages/*.html without the ending), serves them, starts Chromium. */
export async function startTestPages(
  pages: string[],
  launch?: Parameters<typeof launchChromium>[0],
  build?: BuildOptions,
): Promise<TestPages> {
  const pagesDir = await buildTestPages(undefined, pages, build);
  const app = await startAppServer({ distDir: pagesDir });
  const browser = await launchChromium(launch);
  return {
    app,
    browser,
    async close() {
      await browser.close();
      await app.close();
      rmSync(pagesDir, { recursive: true, force: true });
    },
  };
}

/** startTestPages for the whole file: the fields are there from the file's first test on. */
export function useTestPages(pages: string[], launch?: Parameters<typeof launchChromium>[0]): TestPages {
  const env = {} as TestPages;
  beforeAll(async () => {
    Object.assign(env, await startTestPages(pages, launch));
  });
  afterAll(async () => {
    await env.close?.();
  });
  return env;
}
