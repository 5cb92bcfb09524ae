// Builds the browser-test pages of tests/browser/pages into a folder of its own:
// all of them, or only the named ones (file names without .html).
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const PAGES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../pages');

export interface BuildOptions {
  /**
   * Bundles React's production build. Vitest sets NODE_ENV to "test", which would bundle the
   * development build; benchmarks measure what users run.
   */
  production?: boolean;
}

export async function buildTestPages(
  outDir = mkdtempSync(path.join(tmpdir(), 'velmora-pages-')),
  pages?: string[],
  options: BuildOptions = {},
): Promise<string> {
  const before = { pages: process.env.VELMORA_TEST_PAGES, nodeEnv: process.env.NODE_ENV };
  if (pages) process.env.VELMORA_TEST_PAGES = pages.join(',');
  if (options.production) process.env.NODE_ENV = 'production';
  try {
    await build({ configFile: path.join(PAGES, 'vite.config.ts'), build: { outDir, emptyOutDir: true } });
  } finally {
    restore('VELMORA_TEST_PAGES', before.pages);
    restore('NODE_ENV', before.nodeEnv);
  }
  return outDir;
}

function restore(name: string, value: string | undefined): void {
  if (value === undefined) delete process.env[name];
  else process.env[name] = value;
}
