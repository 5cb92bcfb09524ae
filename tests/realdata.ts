// Samples written by others, kept beside the repository in ../shared/realdata (not ours to
// commit). A clone without them still passes: tests over them are skipped with the reason
// printed, and every quirk they show also has a small fixture of our own in tests/fixtures/.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const REALDATA_DIR = path.resolve(REPO, '../shared/realdata');
export const FIXTURES_DIR = path.join(REPO, 'tests/fixtures');

const told = new Set<string>();

function tell(what: string, missing: string): void {
  if (told.has(what)) return;
  told.add(what);
  console.warn(`skipped: ${what} (${missing} is not there)`);
}

/** The path of one real sample, or undefined (after printing why `what` is skipped). */
export function realdataFile(relative: string, what: string): string | undefined {
  const file = path.join(REALDATA_DIR, relative);
  if (fs.existsSync(file)) return file;
  tell(what, file);
  return undefined;
}

/** True when every sample is there; prints why `what` is skipped otherwise. */
export function haveRealdata(relatives: readonly string[], what: string): boolean {
  const missing = relatives.map((r) => path.join(REALDATA_DIR, r)).find((f) => !fs.existsSync(f));
  if (missing === undefined) return true;
  tell(what, missing);
  return false;
}

function filesIn(dir: string, pattern: RegExp): string[] {
  return fs.existsSync(dir)
    ? fs
        .readdirSync(dir)
        .filter((f) => pattern.test(f))
        .sort()
        .map((f) => path.join(dir, f))
    : [];
}

/** The real samples of a folder that match `pattern`, full paths; none (said why) without the folder. */
export function realdataFiles(folder: string, pattern: RegExp, what: string): string[] {
  const dir = path.join(REALDATA_DIR, folder);
  const files = filesIn(dir, pattern);
  if (files.length === 0) tell(what, dir);
  return files;
}

/** Our own quirk fixtures of a folder under tests/fixtures/, full paths. */
export function fixtureFiles(folder: string, pattern: RegExp): string[] {
  return filesIn(path.join(FIXTURES_DIR, folder), pattern);
}
