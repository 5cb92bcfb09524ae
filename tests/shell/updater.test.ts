// The updater end to end in the real shell: check against a loopback HTTPS
// feed, download, signature check, dpkg install through a fake pkexec that
// runs the real dpkg, then the process service's restart into the installed
// executable.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { m3uPlaylist } from '../browser/lib/app-env';
import { startIptvServer } from '../fixtures/iptv-server/server';
import { homeEnv, runInShell, scriptError, startShell } from './harness';
import { pageHelpers } from './page-helpers';
import { homeWithConnection } from './saved-home';
import { canInstall, run, setUpUpdate, startFeed, type UpdateFixture } from './update-fixture';

const PACKAGE = 'velmora-e2e-update-fixture';

describe.skipIf(!canInstall)('updater in the real shell', () => {
  let fx: UpdateFixture;

  beforeAll(async () => {
    fx = await setUpUpdate(PACKAGE, 'updater end-to-end fixture');
    const release = (signature: string) => ({
      version: 'v0.6.0',
      notes: 'A new guide',
      pub_date: '2026-12-01T09:30:00+00:00',
      platforms: { 'linux-x86_64-deb': { url: `${fx.feedUrl}/velmora.deb`, signature } },
    });
    fx.setRoutes({
      '/api/update': { status: 200, body: JSON.stringify(release(fx.sign('release'))) },
      '/api/other-key': { status: 200, body: JSON.stringify(release(fx.sign('other'))) },
      '/velmora.deb': { status: 200, bodyFile: fx.deb },
    });
  }, 120_000);

  afterAll(() => fx?.close());

  it('refuses a package signed with another key, and has no separate download or install', async () => {
    const r = await runInShell(
      `const { check } = window.__velmoraTest.modules['ui/platform/shell/updater/dist-js.ts'];
       const { invoke } = window.__velmoraTest.modules['ui/platform/shell/invoke.ts'];
       const texts = [];
       const update = await check();
       texts.push(update.version);
       await update.downloadAndInstall().then(() => texts.push('installed'), (e) => texts.push(String(e)));
       for (const cmd of ['download', 'install'])
         await invoke('plugin:updater|' + cmd, { rid: update.rid }).then(() => texts.push('answered'), (e) => texts.push(String(e)));
       return texts;`,
      {
        executable: fx.exe,
        env: { ...fx.env, VELMORA_TEST_UPDATER_ENDPOINT: `${fx.feedUrl}/api/other-key` },
        timeoutMs: 90_000,
      },
    );
    expect(r.exitCode, scriptError(r) ?? r.stderr).toBe(0);
    expect(r.result).toEqual([
      '0.6.0',
      'The signature was created with a different key than the one provided',
      'Command download not found',
      'Command install not found',
    ]);
    expect(fx.pkexecArgs()).toBeUndefined();
  }, 120_000);

  it('checks, installs with dpkg and restarts into the new executable with the same arguments', async () => {
    const r = await runInShell(
      `const { check } = window.__velmoraTest.modules['ui/platform/shell/updater/dist-js.ts'];
       const { invoke } = window.__velmoraTest.modules['ui/platform/shell/invoke.ts'];
       const update = await check();
       const events = [];
       await update.downloadAndInstall((e) => events.push(e.event));
       await new Promise((r) => setTimeout(r, 300));
       const { rid, rawJson, ...fields } = update;
       console.log('E2E-INSTALLED ' + JSON.stringify({ ...fields, rawVersion: rawJson.version, events: [...new Set(events)] }));
       await invoke('plugin:process|restart', {});
       return 'restart answered';`,
      { executable: fx.exe, env: fx.env, args: ['--first', 'two words'], timeoutMs: 90_000 },
    );
    expect(r.exitCode, scriptError(r) ?? r.stderr).toBe(0);
    const line = (r.stdout + '\n' + r.stderr).split('\n').find((l) => l.includes('E2E-INSTALLED '));
    expect(line, r.stdout + r.stderr).toBeDefined();
    expect(JSON.parse(line!.slice(line!.indexOf('E2E-INSTALLED ') + 14))).toEqual({
      currentVersion: '0.5.9',
      version: '0.6.0',
      date: '2026-12-01T09:30:00Z',
      body: 'A new guide',
      rawVersion: 'v0.6.0',
      events: ['Started', 'Progress', 'Finished'],
    });
    expect(r.result).toBeUndefined();

    // dpkg really installed it, over the path the shell was started from.
    expect(run('dpkg-query', ['-W', '-f', '${Version}', PACKAGE])).toBe('0.6.0');
    expect(run('dpkg', ['-S', fx.exe])).toContain(PACKAGE);
    const pk = fx.pkexecArgs()!;
    expect(pk.slice(0, 2)).toEqual(['dpkg', '-i']);
    expect(pk[2]).toMatch(/\/velmora-update-[A-Za-z0-9]{6}\/package\.rpm$/);
    expect(existsSync(pk[2].replace(/\/package\.rpm$/, ''))).toBe(false);

    // The restart started the installed executable with the same arguments.
    expect(await fx.restartedArgs(15_000)).toEqual(['--first', 'two words']);
  }, 120_000);
});

describe('updater configuration at start-up', () => {
  it('refuses an endpoint that is not https, so the shell does not start', async () => {
    const r = await runInShell('return "started";', {
      env: { VELMORA_TEST_UPDATER_ENDPOINT: 'http://updates.velmora.invalid/api/update' },
      timeoutMs: 30_000,
    });
    expect(r.exitCode).toBe(101);
    expect(r.result).toBeUndefined();
    expect(r.stderr).toContain('The configured updater endpoint must use a secure protocol like `https`.');
  }, 60_000);
});

// The start-up check and the About tab's against a feed that accepts the request and never
// answers: the check ends at the shell's 20-second limit with the failure and "Try Again", which
// starts a new check instead of joining the old one. The feed sees each connection closed.
const QUIET_FEED_SCENE = String.raw`
${pageHelpers(0)}
await until('the guide', () => document.querySelector('.epg-channel-name'));
document.dispatchEvent(new CustomEvent('velmora-open-settings', { detail: { tab: 'about' } }));
const check = async () => {
  const started = Date.now();
  const failure = await until('the failure', () => document.querySelector('.about-update-error'), 40000);
  return {
    seconds: Math.round((Date.now() - started) / 1000),
    text: failure.textContent,
    buttons: [...document.querySelectorAll('.about-update button')].map((b) => b.textContent),
  };
};
await press('Check for Updates');
const checking = document.querySelector('.about-update').textContent;
const first = await check();
await press('Try Again');
const second = await check();
return { checking, first, second };
`;

describe('a feed that went quiet', () => {
  it('ends the check within its limit with the failure and "Try Again", which checks afresh', async () => {
    const work = mkdtempSync(join(tmpdir(), 'velmora-quiet-feed-'));
    const iptv = await startIptvServer();
    const { feed, port, ca } = await startFeed(work);
    let home: string | undefined;
    try {
      writeFileSync(join(work, 'routes.json'), JSON.stringify({ '/api/update': { silent: true } }));
      iptv.setPlaylist('quiet.m3u', m3uPlaylist(iptv.url, ''));
      home = await homeWithConnection({
        id: 'quiet',
        type: 'm3u',
        name: 'Quiet',
        playlistUrl: `${iptv.url}/playlists/quiet.m3u`,
      });
      const shell = await startShell(QUIET_FEED_SCENE, {
        page: 'app',
        env: {
          ...homeEnv(home),
          VELMORA_TEST_UPDATER_ENDPOINT: `https://127.0.0.1:${port}/api/update`,
          SSL_CERT_FILE: ca,
        },
        timeoutMs: 120_000,
      });
      const r = await shell.done;
      expect(scriptError(r), r.stderr.slice(-2000)).toBeUndefined();
      const lines = (name: string) => {
        const file = join(work, name);
        return existsSync(file) ? readFileSync(file, 'utf8').trim().split('\n').filter(Boolean) : [];
      };
      const failed = { text: 'Check failed', buttons: ['Try Again'] };
      const result = r.result as { checking: string; first: { seconds: number }; second: { seconds: number } };
      expect(result).toMatchObject({ checking: 'Checking for updates...', first: failed, second: failed });
      // The start-up check and the tab's first one share a call; "Try Again" makes a second.
      expect(lines('requests.jsonl')).toHaveLength(2);
      expect(lines('closed.jsonl')).toHaveLength(2);
      expect(result.first.seconds).toBeLessThanOrEqual(25);
      expect(result.second.seconds).toBeLessThanOrEqual(25);
    } finally {
      feed.stdin?.end();
      await iptv.close();
      if (home) rmSync(home, { recursive: true, force: true });
      rmSync(work, { recursive: true, force: true });
    }
  }, 150_000);
});
