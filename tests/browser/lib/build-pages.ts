// Builds the browser-test pages of tests/browser/pages into a folder of its own.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const PAGES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../pages');

export async function buildTestPages(outDir = mkdtempSync(path.join(tmpdir(), 'velmora-pages-'))): Promise<string> {
  await build({ configFile: path.join(PAGES, 'vite.config.ts'), build: { outDir, emptyOutDir: true } });
  return outDir;
}
