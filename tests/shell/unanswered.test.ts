// The application in the real shell against a server that accepts the connection and never
// answers: the server test and the setup run end in their failure views (with shortened limits),
// and a saved connection whose server went silent ends its start-up connect, with the real
// 20-second limit, on the failed-connect screen, from which another saved connection connects.
// Each request over its limit is withdrawn in the shell: the server sees its connection close.
// Screenshots go to tests/output/.
import { rmSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { addXtreamAccount, m3uPlaylist, PASSWORD, silentAndBackupConnections, USER } from '../browser/lib/app-env';
import { followShell } from './follow-screens';
import { homeEnv, scriptError, startShell } from './harness';
import { pageHelpers } from './page-helpers';
import { WIZARD_STEPS } from './wizard-steps';

let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startIptvServer();
  addXtreamAccount(iptv);
  iptv.setPlaylist('list.m3u', m3uPlaylist(iptv.url, ''));
});
afterAll(async () => {
  await iptv?.close();
});

// Each screen pause gives the test time for a screenshot and the fixture server's count of
// open unanswered requests.
const PAGE_HELPERS = pageHelpers(5000);

const WIZARD_SCENE = (base: string, silent: string) => String.raw`
${PAGE_HELPERS}
${WIZARD_STEPS}
globalThis.__VELMORA_RESPONSE_LIMITS__ = {
  account: { headersMs: 1500 },
  categories: { headersMs: 1500, bodyIdleMs: 1500 },
  streams: { headersMs: 1500, bodyIdleMs: 1500 },
  playlist: { headersMs: 1500, bodyIdleMs: 1500 },
  country: { headersMs: 1500, bodyIdleMs: 1500 },
  guide: { headersMs: 1500 },
};
await typeXtreamDetails('${silent}', '${base}', '${USER}', '${PASSWORD}');
await press('Test Connection');
await until('the test result', () => document.querySelector('.wizard-test-results.some-failed'), 15000);
const rows = testRows();
const nextEnabled = !!buttonNamed('Next');
document.querySelector('.wizard-card').scrollTop = 1e6;
await screen('server_test');
await press('Back');
await chooseSource('M3U Playlist');
const run = await runPlaylist('${silent}/playlists/list.m3u', 15000);
await screen('setup_run');
// A playlist whose body stops after its first bytes: the body limit ends the run.
await press('Go Back');
const stalled = (await runPlaylist('${base}/playlists/stall.m3u', 15000)).error;
await screen('stalled_body');
return { rows, nextEnabled, run, stalled };
`;

const STORE_SCENE = (dead: object, backup: object) => String.raw`
localStorage.setItem('velmora-connections', JSON.stringify(${JSON.stringify([dead, backup])}));
localStorage.setItem('velmora-active-connection', 'dead');
await new Promise((r) => setTimeout(r, 500));
return localStorage.getItem('velmora-active-connection');
`;

const START_UP_SCENE = String.raw`
${PAGE_HELPERS}
// The connect began as the page loaded, with the real limits.
const failure = await until('the failed-connect screen', () => document.querySelector('.wizard-connect-error'), 40000);
const shown = {
  error: failure.querySelector('.wizard-error-text').textContent,
  buttons: [...failure.querySelectorAll('button')].map((b) => b.textContent),
};
await screen('start_up');
[...failure.querySelectorAll('button')].find((b) => b.textContent === 'Backup Playlist').click();
await until('the backup guide', () => [...document.querySelectorAll('.epg-channel-name')].some((n) => n.textContent === 'M3u 1'));
return { shown, active: localStorage.getItem('velmora-active-connection') };
`;

describe('a server that never answers, in the real shell', () => {
  test('the server test shows it offline with the limit; the setup run ends in "Something went wrong", also for a body that stalls', async () => {
    iptv.setPlaylist('stall.m3u', m3uPlaylist(iptv.url, ''));
    iptv.fault('/playlists/stall.m3u', { stallAt: 10 });
    const shell = await startShell(WIZARD_SCENE(iptv.url, iptv.silentUrl), {
      page: 'app',
      windowManager: true,
      timeoutMs: 90_000,
    });
    const open = await followShell(shell, iptv, 'unanswered');
    const r = await shell.done;
    expect(scriptError(r), r.stdout.slice(-3000) + r.stderr.slice(-2000)).toBeUndefined();
    iptv.clearFaults();
    const result = r.result as {
      rows: string[];
      nextEnabled: boolean;
      run: { error: string; buttons: string[] };
      stalled: string;
    };
    expect(result.rows).toEqual([
      'Primary No answer from the server within 1.5 seconds',
      expect.stringMatching(/^Fallback 1 \d+ms$/),
    ]);
    expect(result.nextEnabled).toBe(true);
    expect(result.run).toEqual({
      error: 'No answer from the server within 1.5 seconds',
      buttons: ['Go Back', 'Try Again'],
    });
    expect(result.stalled).toBe('The server sent nothing for 1.5 seconds');
    expect(open).toEqual({ server_test: 0, setup_run: 0, stalled_body: 0 });
  });

  test('a saved connection gone silent ends its start-up connect on the failed-connect screen, which reaches the other saved connection', async () => {
    const [dead, backup] = silentAndBackupConnections(iptv);
    const first = await startShell(STORE_SCENE(dead, backup), { page: 'app', keepHome: true, timeoutMs: 30_000 });
    const home = first.home;
    try {
      const stored = await first.done;
      expect(scriptError(stored), stored.stderr.slice(-2000)).toBeUndefined();
      const env = homeEnv(home);
      const shell = await startShell(START_UP_SCENE, { page: 'app', env, windowManager: true, timeoutMs: 90_000 });
      const open = await followShell(shell, iptv, 'unanswered');
      const r = await shell.done;
      expect(scriptError(r), r.stdout.slice(-3000) + r.stderr.slice(-2000)).toBeUndefined();
      expect(r.result).toEqual({
        shown: {
          error: 'All 1 servers failed. Last error: No answer from the server within 20 seconds',
          buttons: ['Try Again', 'Backup Playlist'],
        },
        active: 'backup',
      });
      expect(open).toEqual({ start_up: 0 });
      expect(r.stdout).not.toContain(PASSWORD);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
