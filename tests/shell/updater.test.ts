// The updater end to end in the real shell: check against a loopback HTTPS
// feed, download, signature check, dpkg install through a fake pkexec that
// runs the real dpkg, then the process service's restart into the installed
// executable.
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

import { repoRoot, runInShell, scriptError, testShellPath } from './harness';

const PACKAGE = 'velmora-e2e-update-fixture';

const canInstall =
  process.getuid?.() === 0 &&
  spawnSync('sh', ['-c', 'command -v dpkg && command -v dpkg-deb && command -v minisign']).status === 0;

function run(cmd: string, args: string[]): string {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout;
}

function b64(path: string): string {
  return readFileSync(path).toString('base64');
}

async function waitForFile(path: string, timeoutMs: number): Promise<string> {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (existsSync(path)) {
      const text = readFileSync(path, 'utf8');
      if (text.endsWith('\n')) return text;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${path} did not appear`);
}

describe.skipIf(!canInstall)('updater in the real shell', () => {
  let work: string;
  let feed: ChildProcess;
  let feedUrl: string;
  let caFile: string;
  let exe: string;
  let env: Record<string, string>;
  const savedShell = process.env.VELMORA_TEST_SHELL;

  beforeAll(async () => {
    work = mkdtempSync('/tmp/velmora-e2e-update-');
    // The shell runs from a copy: the package installs the "new version" over it.
    mkdirSync(join(work, 'app'));
    exe = join(work, 'app', 'velmora-test-shell');
    copyFileSync(testShellPath(), exe);
    chmodSync(exe, 0o755);
    process.env.VELMORA_TEST_SHELL = exe;

    feed = spawn('node', [join(repoRoot, 'tests/fixtures/updater/feed-server.mjs'), join(work, 'feed')], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const line: string = await new Promise((resolve, reject) => {
      createInterface({ input: feed.stdout! }).once('line', resolve);
      feed.once('exit', (code) => reject(new Error(`feed server ended (${code})`)));
    });
    const info = JSON.parse(line) as { port: number; ca: string };
    feedUrl = `https://127.0.0.1:${info.port}`;
    caFile = info.ca;

    // The new version: a program that records the arguments it was started with.
    const root = join(work, 'pkgroot');
    mkdirSync(join(root, 'DEBIAN'), { recursive: true });
    mkdirSync(join(root, work, 'app'), { recursive: true });
    writeFileSync(
      join(root, 'DEBIAN', 'control'),
      `Package: ${PACKAGE}\nVersion: 0.6.0\nArchitecture: all\nMaintainer: Velmora tests <tests@velmora.invalid>\n` +
        'Description: updater end-to-end fixture\n',
    );
    writeFileSync(
      join(root, work, 'app', 'velmora-test-shell'),
      `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done > '${work}/restarted.tmp'\n` +
        `printf 'done\\n' >> '${work}/restarted.tmp'\nmv '${work}/restarted.tmp' '${work}/restarted.argv'\n`,
      { mode: 0o755 },
    );
    const deb = join(work, 'velmora_0.6.0_all.deb');
    run('dpkg-deb', ['--root-owner-group', '-Zgzip', '--build', root, deb]);

    // Key pairs made now; the secret keys live in the work directory only.
    for (const name of ['release', 'other']) {
      run('minisign', ['-G', '-W', '-p', join(work, `${name}.pub`), '-s', join(work, `${name}.key`)]);
      run('minisign', ['-S', '-s', join(work, `${name}.key`), '-m', deb, '-x', join(work, `${name}.minisig`)]);
    }
    const release = (sig: string) => ({
      version: 'v0.6.0',
      notes: 'A new guide',
      pub_date: '2026-12-01T09:30:00+00:00',
      platforms: { 'linux-x86_64-deb': { url: `${feedUrl}/velmora.deb`, signature: b64(join(work, sig)) } },
    });
    writeFileSync(
      join(work, 'feed', 'routes.json'),
      JSON.stringify({
        '/api/update': { status: 200, body: JSON.stringify(release('release.minisig')) },
        '/api/other-key': { status: 200, body: JSON.stringify(release('other.minisig')) },
        '/velmora.deb': { status: 200, bodyFile: deb },
      }),
    );

    // pkexec that runs its command as the (root) caller, recording its argv.
    mkdirSync(join(work, 'bin'));
    writeFileSync(join(work, 'bin', 'pkexec'), `#!/bin/sh\nprintf '%s\\n' "$@" > '${work}/pkexec.argv'\nexec "$@"\n`, {
      mode: 0o755,
    });
    env = {
      VELMORA_TEST_UPDATER_ENDPOINT: `${feedUrl}/api/update`,
      VELMORA_TEST_UPDATER_PUBKEY: b64(join(work, 'release.pub')),
      SSL_CERT_FILE: caFile,
      PATH: `${join(work, 'bin')}:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin`,
    };
  }, 120_000);

  afterAll(() => {
    if (savedShell === undefined) delete process.env.VELMORA_TEST_SHELL;
    else process.env.VELMORA_TEST_SHELL = savedShell;
    feed?.stdin?.end();
    spawnSync('dpkg', ['--purge', PACKAGE]);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('refuses a package signed with another key, and has no separate download or install', async () => {
    const r = await runInShell(
      `const { check } = window.__velmoraTest.modules['ui/shell/updater/dist-js.ts'];
       const { invoke } = window.__velmoraTest.modules['ui/shell/invoke.ts'];
       const texts = [];
       const update = await check();
       texts.push(update.version);
       await update.downloadAndInstall().then(() => texts.push('installed'), (e) => texts.push(String(e)));
       for (const cmd of ['download', 'install'])
         await invoke('plugin:updater|' + cmd, { rid: update.rid }).then(() => texts.push('answered'), (e) => texts.push(String(e)));
       return texts;`,
      { env: { ...env, VELMORA_TEST_UPDATER_ENDPOINT: `${feedUrl}/api/other-key` }, timeoutMs: 90_000 },
    );
    expect(r.exitCode, scriptError(r) ?? r.stderr).toBe(0);
    expect(r.result).toEqual([
      '0.6.0',
      'The signature was created with a different key than the one provided',
      'Command download not found',
      'Command install not found',
    ]);
    expect(existsSync(join(work, 'pkexec.argv'))).toBe(false);
  }, 120_000);

  it('checks, installs with dpkg and restarts into the new executable with the same arguments', async () => {
    const r = await runInShell(
      `const { check } = window.__velmoraTest.modules['ui/shell/updater/dist-js.ts'];
       const { invoke } = window.__velmoraTest.modules['ui/shell/invoke.ts'];
       const update = await check();
       const events = [];
       await update.downloadAndInstall((e) => events.push(e.event));
       await new Promise((r) => setTimeout(r, 300));
       const { rid, rawJson, ...fields } = update;
       console.log('E2E-INSTALLED ' + JSON.stringify({ ...fields, rawVersion: rawJson.version, events: [...new Set(events)] }));
       await invoke('plugin:process|restart', {});
       return 'restart answered';`,
      { env, args: ['--first', 'two words'], timeoutMs: 90_000 },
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
    expect(run('dpkg', ['-S', exe])).toContain(PACKAGE);
    const pk = readFileSync(join(work, 'pkexec.argv'), 'utf8').split('\n');
    expect(pk.slice(0, 2)).toEqual(['dpkg', '-i']);
    expect(pk[2]).toMatch(/\/velmora-update-[A-Za-z0-9]{6}\/package\.rpm$/);
    expect(existsSync(pk[2].replace(/\/package\.rpm$/, ''))).toBe(false);

    // The restart started the installed executable with the same arguments.
    expect(await waitForFile(join(work, 'restarted.argv'), 15_000)).toBe('--first\ntwo words\ndone\n');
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
