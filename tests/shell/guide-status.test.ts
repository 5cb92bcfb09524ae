// The guide's status line in the real shell: a saved Xtream Codes connection connects at
// start-up twice, first with no guide cached ("Loading EPG..."), then over the guide the first
// run cached ("Refreshing guide data..."). Each run records the line's texts as they reach the
// screen; the second takes a screenshot while its (held back) download shows. Screenshots go to
// tests/output/.
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { addXtreamAccount, PASSWORD, USER } from '../browser/lib/app-env';
import { homeEnv, repoRoot, type RunningShell, scriptError, startShell } from './harness';
import { pageHelpers } from './page-helpers';
import { shootWindow } from './windowShot';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const outDir = join(repoRoot, 'tests', 'output');

let iptv: IptvServer;

beforeAll(async () => {
  mkdirSync(outDir, { recursive: true });
  iptv = await startIptvServer();
  addXtreamAccount(iptv);
});
afterAll(async () => {
  await iptv?.close();
});

/** Takes the screenshots the script asks for until the shell ends. */
async function followShell(shell: RunningShell, prefix: string): Promise<string[]> {
  const taken: string[] = [];
  while (shell.child.exitCode === null && shell.child.signalCode === null) {
    for (const [, name] of (shell.stdout() + shell.stderr()).matchAll(/E2E-SCREEN (\w+)/g)) {
      if (taken.includes(name)) continue;
      taken.push(name);
      await shootWindow(shell.display, join(outDir, `${prefix}-${name}.png`));
    }
    await sleep(50);
  }
  return taken;
}

const STORE_SCENE = (server: string) => String.raw`
const connection = { id: 'xa', createdAt: 1, type: 'xtream', name: 'Provider A', server: '${server}', username: '${USER}', password: '${PASSWORD}' };
localStorage.setItem('velmora-connections', JSON.stringify([connection]));
localStorage.setItem('velmora-active-connection', 'xa');
return true;
`;

// The channel load is held back by the test, so the recording starts before the connect ends.
const WATCH_SCENE = String.raw`
${pageHelpers(0)}
const seen = [];
new MutationObserver(() => {
  const text = document.querySelector('.epg-status')?.textContent ?? null;
  const last = seen[seen.length - 1];
  if (last ? last[0] !== text : text !== null) seen.push([text, performance.now()]);
}).observe(document, { subtree: true, childList: true, characterData: true });
const shownBefore = document.querySelector('.epg-status')?.textContent ?? null;
await until('the download text', () => seen.some(([text]) => text === 'Downloading EPG data...'), 30000);
await screen('downloading');
await until('the status line to clear', () => seen.length > 1 && seen[seen.length - 1][0] === null, 30000);
return { shownBefore, seen: seen.map(([text, at]) => [text, Math.round(at)]) };
`;

interface Watched {
  shownBefore: string | null;
  seen: Array<[string | null, number]>;
}

async function connectAndWatch(home: string, prefix: string): Promise<Watched> {
  iptv.clearFaults();
  iptv.fault('/player_api.php', { delayMs: 1_000 });
  // The download is held back so that its text is still up when the screenshot is taken.
  iptv.fault('/xmltv.php', { delayMs: 2_500 });
  const shell = await startShell(WATCH_SCENE, {
    page: 'app',
    env: homeEnv(home),
    windowManager: true,
    timeoutMs: 90_000,
  });
  const taken = await followShell(shell, prefix);
  const r = await shell.done;
  iptv.clearFaults();
  expect(scriptError(r), r.stdout.slice(-3000) + r.stderr.slice(-2000)).toBeUndefined();
  expect(taken).toEqual(['downloading']);
  return r.result as Watched;
}

function texts(watched: Watched): Array<string | null> {
  // Each text stays up long enough to read: the pacer gives each 300 ms, and a frame drawn late
  // on a busy machine shortens one text's time on screen by that frame.
  const shownMs = watched.seen.slice(1).map(([, at], i) => at - watched.seen[i][1]);
  expect(Math.min(...shownMs), `times on screen ${shownMs.join(', ')}`).toBeGreaterThan(200);
  return watched.seen.map(([text]) => text);
}

describe('the guide status line in the real shell', () => {
  test('a first load and a refresh over the cached guide each show every text in order, then none', async () => {
    const first = await startShell(STORE_SCENE(iptv.url), { page: 'app', keepHome: true, timeoutMs: 30_000 });
    const home = first.home;
    try {
      const stored = await first.done;
      expect(scriptError(stored), stored.stderr.slice(-2000)).toBeUndefined();
      const steps = [
        'Downloading EPG data...',
        'Parsing EPG data...',
        'Caching guide data...',
        'EPG loaded: 3 channels with guide data',
        null,
      ];
      const load = await connectAndWatch(home, 'guide-status-load');
      expect(load.shownBefore).toBeNull();
      expect(texts(load)).toEqual(['Loading EPG...', ...steps]);
      const refresh = await connectAndWatch(home, 'guide-status-refresh');
      expect(refresh.shownBefore).toBeNull();
      expect(texts(refresh)).toEqual(['Refreshing guide data...', ...steps]);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
