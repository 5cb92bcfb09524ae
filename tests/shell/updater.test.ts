// The updater end to end in the real shell: check against a loopback HTTPS
// feed, download, signature check, dpkg install through a fake pkexec that
// runs the real dpkg, then the process service's restart into the installed
// executable.
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { runInShell, scriptError } from './harness';
import { canInstall, run, setUpUpdate, type UpdateFixture } from './update-fixture';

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
