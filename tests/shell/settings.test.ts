// The About tab end to end in the real shell: the settings page checks the loopback HTTPS
// update feed, shows the newer version, installs its package through dpkg (a fake pkexec
// runs the real dpkg) and restarts into the installed executable.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { repoRoot, startShell, testShellPath } from './harness';

const PACKAGE = 'velmora-e2e-settings-fixture';

const canInstall =
  process.getuid?.() === 0 &&
  spawnSync('sh', ['-c', 'command -v dpkg && command -v dpkg-deb && command -v minisign']).status === 0;

function run(cmd: string, args: string[]): string {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout;
}

async function waitFor<T>(what: string, probe: () => T | undefined, timeoutMs: number): Promise<T> {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const value = probe();
    if (value !== undefined) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what} did not happen`);
}

// Mounts the settings page at the About tab, checks, logs what the tab shows, then
// installs. The restart ends the page.
const SCRIPT = `
  const { createElement, createRoot } = window.__velmoraTest.react;
  const { SettingsPage } = window.__velmoraTest.modules['ui/settings/SettingsPage.tsx'];
  const { applyTheme } = window.__velmoraTest.modules['ui/settings/theme.ts'];
  applyTheme('dark');
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  root.render(createElement(SettingsPage, { onClose() {}, defaultTab: 'about' }));
  const until = async (what, probe) => {
    for (let i = 0; i < 600; i++) {
      const v = probe();
      if (v) return v;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(what + ' did not appear: ' + document.querySelector('.about-update')?.textContent);
  };
  const button = (text) => [...document.querySelectorAll('.about-update button')].find((b) => b.textContent === text);
  (await until('the check button', () => button('Check for Updates'))).click();
  const offered = await until('the offer', () =>
    [...document.querySelectorAll('.about-update p')].map((p) => p.textContent).find((t) => t.startsWith('Update available')));
  console.log('E2E-ABOUT ' + JSON.stringify({
    version: document.querySelector('.about-version').textContent,
    offered,
    notes: [...document.querySelectorAll('.update-notes li')].map((li) => li.textContent),
  }));
  button('Download & Install').click();
  await until('the download text', () => document.querySelector('.about-update').textContent.includes('Downloading update...'));
  console.log('E2E-DOWNLOADING');
  // Held on the window: an unreachable pending promise may be collected, which ends the script.
  await new Promise((resolve) => (window.__settingsTestHold = resolve));
`;

describe.skipIf(!canInstall)('About tab update in the real shell', () => {
  let work: string;
  let feed: ChildProcess;
  let env: Record<string, string>;
  let exe: string;

  beforeAll(async () => {
    work = mkdtempSync('/tmp/velmora-e2e-settings-');
    mkdirSync(join(work, 'app'));
    exe = join(work, 'app', 'velmora-test-shell');
    copyFileSync(testShellPath(), exe);
    chmodSync(exe, 0o755);

    feed = spawn('node', [join(repoRoot, 'tests/fixtures/updater/feed-server.mjs'), join(work, 'feed')], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const line: string = await new Promise((resolve, reject) => {
      createInterface({ input: feed.stdout! }).once('line', resolve);
      feed.once('exit', (code) => reject(new Error(`feed server ended (${code})`)));
    });
    const info = JSON.parse(line) as { port: number; ca: string };
    const feedUrl = `https://127.0.0.1:${info.port}`;

    // The new version records the arguments it was started with.
    const root = join(work, 'pkgroot');
    mkdirSync(join(root, 'DEBIAN'), { recursive: true });
    mkdirSync(join(root, work, 'app'), { recursive: true });
    writeFileSync(
      join(root, 'DEBIAN', 'control'),
      `Package: ${PACKAGE}\nVersion: 0.6.0\nArchitecture: all\nMaintainer: Velmora tests <tests@velmora.invalid>\n` +
        'Description: settings update end-to-end fixture\n',
    );
    writeFileSync(
      join(root, work, 'app', 'velmora-test-shell'),
      `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done > '${work}/restarted.tmp'\n` +
        `mv '${work}/restarted.tmp' '${work}/restarted.argv'\n`,
      { mode: 0o755 },
    );
    const deb = join(work, 'velmora_0.6.0_all.deb');
    run('dpkg-deb', ['--root-owner-group', '-Zgzip', '--build', root, deb]);
    run('minisign', ['-G', '-W', '-p', join(work, 'release.pub'), '-s', join(work, 'release.key')]);
    run('minisign', ['-S', '-s', join(work, 'release.key'), '-m', deb, '-x', join(work, 'release.minisig')]);
    writeFileSync(
      join(work, 'feed', 'routes.json'),
      JSON.stringify({
        '/api/update': {
          status: 200,
          body: JSON.stringify({
            version: 'v0.6.0',
            notes: 'Velmora 0.6.0\n- A **faster** guide\n* Fixes from [the tracker](https://velmora.app/t)',
            pub_date: '2026-12-01T09:30:00+00:00',
            platforms: {
              'linux-x86_64-deb': {
                url: `${feedUrl}/velmora.deb`,
                signature: readFileSync(join(work, 'release.minisig')).toString('base64'),
              },
            },
          }),
        },
        '/velmora.deb': { status: 200, bodyFile: deb },
      }),
    );
    mkdirSync(join(work, 'bin'));
    writeFileSync(join(work, 'bin', 'pkexec'), `#!/bin/sh\nexec "$@"\n`, { mode: 0o755 });
    env = {
      VELMORA_TEST_UPDATER_ENDPOINT: `${feedUrl}/api/update`,
      VELMORA_TEST_UPDATER_PUBKEY: readFileSync(join(work, 'release.pub')).toString('base64'),
      SSL_CERT_FILE: info.ca,
      PATH: `${join(work, 'bin')}:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin`,
    };
  }, 120_000);

  afterAll(() => {
    feed?.stdin?.end();
    spawnSync('dpkg', ['--purge', PACKAGE]);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('shows the newer version, installs it and restarts into it', async () => {
    const shell = await startShell(SCRIPT, { executable: exe, env, args: ['--from-settings'], timeoutMs: 90_000 });
    const about = await waitFor(
      'the About tab offer',
      () => {
        if (shell.stderr().includes('__VELMORA_TEST_ERROR__')) throw new Error('the page script failed');
        const l = (shell.stdout() + '\n' + shell.stderr()).split('\n').find((x) => x.includes('E2E-ABOUT '));
        return l && JSON.parse(l.slice(l.indexOf('E2E-ABOUT ') + 10));
      },
      60_000,
    ).catch((e: Error) => {
      shell.kill('SIGKILL');
      throw new Error(`${e.message}\n${shell.stdout()}\n${shell.stderr()}`);
    });
    expect(about).toEqual({
      version: 'Version 0.5.9',
      offered: 'Update available: v0.6.0',
      notes: ['A faster guide', 'Fixes from the tracker'],
    });
    const r = await shell.done;
    const output = r.stdout + '\n' + r.stderr;
    expect(output).toContain('E2E-DOWNLOADING');
    expect(output).toContain('[Updater] Downloading and installing update...');
    expect(r.exitCode, r.stderr).toBe(0);
    expect(run('dpkg-query', ['-W', '-f', '${Version}', PACKAGE])).toBe('0.6.0');
    expect(
      await waitFor(
        'the restart',
        () =>
          existsSync(join(work, 'restarted.argv')) ? readFileSync(join(work, 'restarted.argv'), 'utf8') : undefined,
        15_000,
      ),
    ).toBe('--from-settings\n');
  }, 150_000);
});
