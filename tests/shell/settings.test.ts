// The About tab end to end in the real shell: the settings page checks the loopback HTTPS
// update feed, shows the newer version, installs its package through dpkg (a fake pkexec
// runs the real dpkg) and restarts into the installed executable.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startShell } from './harness';
import { canInstall, run, setUpUpdate, waitFor, type UpdateFixture } from './update-fixture';

const PACKAGE = 'velmora-e2e-settings-fixture';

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
  let fx: UpdateFixture;

  beforeAll(async () => {
    fx = await setUpUpdate(PACKAGE, 'settings update end-to-end fixture');
    fx.setRoutes({
      '/api/update': {
        status: 200,
        body: JSON.stringify({
          version: 'v0.6.0',
          notes: 'Velmora 0.6.0\n- A **faster** guide\n* Fixes from [the tracker](https://velmora.app/t)',
          pub_date: '2026-12-01T09:30:00+00:00',
          platforms: { 'linux-x86_64-deb': { url: `${fx.feedUrl}/velmora.deb`, signature: fx.sign('release') } },
        }),
      },
      '/velmora.deb': { status: 200, bodyFile: fx.deb },
    });
  }, 120_000);

  afterAll(() => fx?.close());

  it('shows the newer version, installs it and restarts into it', async () => {
    const shell = await startShell(SCRIPT, {
      executable: fx.exe,
      env: fx.env,
      args: ['--from-settings'],
      timeoutMs: 90_000,
    });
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
    expect(await fx.restartedArgs(15_000)).toEqual(['--from-settings']);
  }, 150_000);
});
