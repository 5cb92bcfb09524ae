// The application in the real shell against servers that answer, but not as they should. The
// server test shows a trickling server and one without end offline with the limit named; the
// setup run of a playlist without end stops at the real 128 MB cap (read over the shell's body
// socket, as large playlists are), and of a trickling one at the floor; a saved account whose
// check trickles a byte every 10 s ends its start-up connect at the real 30-second floor on the
// failed-connect screen. Each time the server sees its connection closed. Screenshots go to
// tests/output/.
import { rmSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { addXtreamAccount, PASSWORD, USER } from '../browser/lib/app-env';
import { followShell } from './follow-screens';
import { homeEnv, scriptError, startShell } from './harness';
import { pageHelpers } from './page-helpers';
import { WIZARD_STEPS } from './wizard-steps';

let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startIptvServer();
  addXtreamAccount(iptv);
  iptv.setPlaylist('endless.m3u', '#EXTINF:-1,Endless\nhttp://127.0.0.1:9/x.m3u8\n');
  iptv.setPlaylist('trickle.m3u', '#EXTM3U\n#EXTINF:-1,Slow\nhttp://127.0.0.1:9/x.m3u8\n');
  iptv.fault('/trickle/', { trickleMs: 200 });
  iptv.fault('/endless/', { endless: true });
  iptv.fault('/playlists/endless.m3u', { endless: true });
  iptv.fault('/playlists/trickle.m3u', { trickleMs: 200 });
  iptv.fault('/slow/', { trickleMs: 10_000 });
});
afterAll(async () => {
  await iptv?.close();
});

const PAGE_HELPERS = pageHelpers(5000);

const WIZARD_SCENE = (base: string) => String.raw`
${PAGE_HELPERS}
${WIZARD_STEPS}
// The server test's and the trickling playlist's floor shortened; the playlist's cap is the real one.
globalThis.__VELMORA_RESPONSE_LIMITS__ = {
  account: { lowSpeed: { bytes: 1024, windowMs: 1500 }, maxBytes: 64 * 1024 },
  playlist: { lowSpeed: { bytes: 1024, windowMs: 1500 } },
};
await typeXtreamDetails('${base}/trickle', '${base}/endless', '${USER}', '${PASSWORD}');
const testStarted = performance.now();
await press('Test Connection');
await until('the test result', () => document.querySelector('.wizard-test-results.all-failed'), 15000);
const testMs = performance.now() - testStarted;
const rows = testRows();
document.querySelector('.wizard-card').scrollTop = 1e6;
await screen('server_test');
await press('Back');
await chooseSource('M3U Playlist');
const runStarted = performance.now();
const endless = { error: (await runPlaylist('${base}/playlists/endless.m3u', 60000)).error, ms: performance.now() - runStarted };
await screen('endless_playlist');
await press('Go Back');
const trickle = await runPlaylist('${base}/playlists/trickle.m3u', 15000);
await screen('trickling_playlist');
return { rows, testMs, endless, trickle };
`;

const STORE_SCENE = (connection: object) => String.raw`
localStorage.setItem('velmora-connections', JSON.stringify([${JSON.stringify(connection)}]));
localStorage.setItem('velmora-active-connection', 'slow');
await new Promise((r) => setTimeout(r, 500));
return localStorage.getItem('velmora-active-connection');
`;

const START_UP_SCENE = String.raw`
${PAGE_HELPERS}
// The connect began as the page loaded, with the real limits.
const failure = await until('the failed-connect screen', () => document.querySelector('.wizard-connect-error'), 60000);
const shown = { error: failure.querySelector('.wizard-error-text').textContent, at: performance.now() };
await screen('start_up');
return shown;
`;

describe('answers that trickle or never end, in the real shell', () => {
  test('the server test and the setup run end in their failure views with the limit named', async () => {
    const shell = await startShell(WIZARD_SCENE(iptv.url), { page: 'app', windowManager: true, timeoutMs: 120_000 });
    const open = await followShell(shell, iptv, 'trickling');
    const r = await shell.done;
    expect(scriptError(r), r.stdout.slice(-3000) + r.stderr.slice(-2000)).toBeUndefined();
    const result = r.result as {
      rows: string[];
      testMs: number;
      endless: { error: string; ms: number };
      trickle: { error: string; buttons: string[] };
    };
    expect(result.rows).toEqual([
      'Primary The server sent less than 1 KB in 1.5 seconds',
      "Fallback 1 The server's answer is larger than 64 KB",
    ]);
    expect(result.testMs).toBeLessThan(6_000);
    expect(result.endless.error).toBe("The server's answer is larger than 128 MB");
    expect(result.endless.ms).toBeLessThan(60_000);
    expect(result.trickle).toEqual({
      error: 'The server sent less than 1 KB in 1.5 seconds',
      buttons: ['Go Back', 'Try Again'],
    });
    expect(open).toEqual({ server_test: 0, endless_playlist: 0, trickling_playlist: 0 });
    console.log(`endless playlist: failed after ${Math.round(result.endless.ms)} ms`);
  });

  test('a saved account whose check trickles a byte every 10 s ends its start-up connect at the real floor', async () => {
    const slow = {
      id: 'slow',
      createdAt: 1,
      type: 'xtream',
      name: 'Slow',
      server: `${iptv.url}/slow`,
      username: USER,
      password: PASSWORD,
    };
    const first = await startShell(STORE_SCENE(slow), { page: 'app', keepHome: true, timeoutMs: 30_000 });
    const home = first.home;
    try {
      const stored = await first.done;
      expect(scriptError(stored), stored.stderr.slice(-2000)).toBeUndefined();
      const shell = await startShell(START_UP_SCENE, {
        page: 'app',
        env: homeEnv(home),
        windowManager: true,
        timeoutMs: 90_000,
      });
      const open = await followShell(shell, iptv, 'trickling');
      const r = await shell.done;
      expect(scriptError(r), r.stdout.slice(-3000) + r.stderr.slice(-2000)).toBeUndefined();
      const shown = r.result as { error: string; at: number };
      expect(shown.error).toBe('All 1 servers failed. Last error: The server sent less than 1 KB in 30 seconds');
      // From the page's start: the floor's first window and the start-up before it.
      expect(shown.at).toBeLessThan(45_000);
      expect(open).toEqual({ start_up: 0 });
      expect(r.stdout).not.toContain(PASSWORD);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
