// The page's side of self-updating: ask the shell whether the feed offers a newer
// version, and install it and restart. The feed, the version order, the signature and
// the package all stay in the shell; this module only sequences the commands.
import { invoke } from '../platform/shell/invoke';

/** A newer release as the shell reports it; absent fields are empty texts. */
export interface UpdateInfo {
  version: string;
  notes: string;
  date: string;
}

// The pending outcome of the check that is running, shared by every caller meanwhile.
let inFlight: Promise<UpdateInfo | null> | null = null;

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// Each check that finds an update leaves a record in the shell; nothing reads it after
// its fields are copied, so it is given back at once. A failure to do so is harmless.
async function releaseUpdateRecord(rid: number): Promise<void> {
  try {
    await invoke('plugin:resources|close', { rid });
  } catch (failure) {
    console.warn('[Updater] Could not release the update record:', failure);
  }
}

/** One check against the feed. */
export async function fetchUpdateInfo(): Promise<UpdateInfo | null> {
  try {
    const { check } = await import('../platform/shell/updater/dist-js');
    const update = await check();
    if (!update) return null;
    const info: UpdateInfo = { version: text(update.version), notes: text(update.body), date: text(update.date) };
    void releaseUpdateRecord(update.rid);
    return info;
  } catch (failure) {
    console.warn('[Updater] Check failed:', failure);
    throw failure;
  }
}

/**
 * How long the page waits for one check. The shell gives up on a feed after 20 s and
 * answers with its failure; this is the page's own bound for a shell that does not answer
 * at all. A check past it has failed: the next call starts a new one instead of joining it.
 */
export const CHECK_LIMIT_MS = 25_000;

/** The failure of a check that the shell did not answer within CHECK_LIMIT_MS. */
export const checkTimeoutText = (ms: number): string =>
  `No answer from the update server within ${Math.round(ms / 1000)} seconds`;

/**
 * The newer release, or null; callers whose checks overlap share one check and its
 * outcome, for at most CHECK_LIMIT_MS.
 */
export function checkForUpdate(): Promise<UpdateInfo | null> {
  if (inFlight) return inFlight;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      const failure = new Error(checkTimeoutText(CHECK_LIMIT_MS));
      console.warn('[Updater] Check failed:', failure);
      reject(failure);
    }, CHECK_LIMIT_MS);
  });
  const pending = Promise.race([fetchUpdateInfo(), limit]).finally(() => {
    clearTimeout(timer);
    if (inFlight === pending) inFlight = null;
  });
  inFlight = pending;
  return pending;
}

/**
 * Checks afresh (an earlier check's record is never reused), downloads and installs the
 * offered version, then restarts into it. Gives false, having done nothing, when the
 * feed no longer offers an update, so the caller can say so instead of waiting forever.
 */
export async function installUpdate(): Promise<boolean> {
  try {
    const { check } = await import('../platform/shell/updater/dist-js');
    const update = await check();
    if (!update) return false;
    console.log('[Updater] Downloading and installing update...');
    try {
      await update.downloadAndInstall();
    } finally {
      await releaseUpdateRecord(update.rid);
    }
    const { relaunch } = await import('../platform/shell/process/dist-js');
    await relaunch();
    return true;
  } catch (failure) {
    console.error('[Updater] Install failed:', failure);
    throw failure;
  }
}

const BULLET = /^[-*]\s*/;
const BOLD = /\*\*([^*]+)\*\*/g;
const LINK = /\[([^\]]*)\]\([^)]*\)/g;
const MAX_NOTE_ITEMS = 8;

/** The bullet lines of release notes as plain texts, without their markup; at most eight. */
export function releaseNoteItems(notes: string): string[] {
  return notes
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line.startsWith('- ') || line.startsWith('* '))
    .map((line) => line.replace(BULLET, '').replace(BOLD, '$1').replace(LINK, '$1'))
    .slice(0, MAX_NOTE_ITEMS);
}
