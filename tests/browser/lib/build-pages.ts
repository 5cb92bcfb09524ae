// Builds the browser-test pages of tests/browser/pages into a folder of its own:
// all of them, or only the named ones (file names without .html).
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const PAGES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../pages');

export async function buildTestPages(
  outDir = mkdtempSync(path.join(tmpdir(), 'velmora-pages-')),
  pages?: string[],
): Promise<string> {
  const before = process.env.VELMORA_TEST_PAGES;
  if (pages) process.env.VELMORA_TEST_PAGES = pages.join(',');
  try {
    await build({ configFile: path.join(PAGES, 'vite.config.ts'), build: { outDir, emptyOutDir: true } });
  } finally {
    if (before === undefined) delete process.env.VELMORA_TEST_PAGES;
    else process.env.VELMORA_TEST_PAGES = before;
  }
  return outDir;
}
