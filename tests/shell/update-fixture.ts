// A newer version to update to, for the real-shell update tests: a copy of the test
// shell to update in place, a Debian package that installs a stand-in over that copy,
// minisign keys made for the run, the loopback HTTPS feed serving the release documents,
// and a pkexec that runs its command as the (root) caller. Installing needs root, dpkg,
// dpkg-deb and minisign; these tests run one at a time (they share the dpkg database).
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

import { repoRoot, testShellPath } from './harness';

export const canInstall =
  process.getuid?.() === 0 &&
  spawnSync('sh', ['-c', 'command -v dpkg && command -v dpkg-deb && command -v minisign']).status === 0;

if (!canInstall) console.warn('update install tests skipped: they need root, dpkg, dpkg-deb and minisign');

export function run(cmd: string, args: string[]): string {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout;
}

export async function waitFor<T>(what: string, probe: () => T | undefined, timeoutMs: number): Promise<T> {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const value = probe();
    if (value !== undefined) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what} did not happen`);
}

/** A feed route: a status with a body, or a file sent as the body. */
export type FeedRoute = { status: number; body: string } | { status: number; bodyFile: string };

export interface UpdateFixture {
  /** The run's directory (removed by close()). */
  work: string;
  /** The copy of the test shell that the package replaces. */
  exe: string;
  /** https://127.0.0.1:<port> of the feed. */
  feedUrl: string;
  /** The package file, served at `${feedUrl}/velmora.deb` once routes are written. */
  deb: string;
  /** The shell's environment: feed endpoint, the "release" public key, the feed's CA, pkexec on PATH. */
  env: Record<string, string>;
  /** The base64 of a minisign signature of the package by the key `name` (made on first use). */
  sign(name: string): string;
  /** Replaces what the feed answers; "/velmora.deb" serves the package. */
  setRoutes(routes: Record<string, FeedRoute>): void;
  /** The arguments the installed stand-in was started with, once it has run. */
  restartedArgs(timeoutMs: number): Promise<string[]>;
  /** pkexec's arguments, or undefined when nothing called it. */
  pkexecArgs(): string[] | undefined;
  /** Stops the feed, purges the package and removes the run's directory. */
  close(): void;
}

function b64(path: string): string {
  return readFileSync(path).toString('base64');
}

/** Starts tests/fixtures/updater/feed-server.mjs on `dir` (its routes.json, requests.jsonl, closed.jsonl). */
export async function startFeed(dir: string): Promise<{ feed: ChildProcess; port: number; ca: string }> {
  const feed = spawn('node', [join(repoRoot, 'tests/fixtures/updater/feed-server.mjs'), dir], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const line: string = await new Promise((resolve, reject) => {
    createInterface({ input: feed.stdout! }).once('line', resolve);
    feed.once('exit', (code) => reject(new Error(`feed server ended (${code})`)));
  });
  const info = JSON.parse(line) as { port: number; ca: string };
  return { feed, ...info };
}

/**
 * Sets up a run. `packageName` is the Debian package (version 0.6.0) whose stand-in
 * executable writes its arguments, one a line, to a file that restartedArgs() reads.
 */
export async function setUpUpdate(packageName: string, description: string): Promise<UpdateFixture> {
  const work = mkdtempSync(`/tmp/${packageName}-`);
  let feed: ChildProcess | undefined;
  const close = () => {
    feed?.stdin?.end();
    spawnSync('dpkg', ['--purge', packageName]);
    rmSync(work, { recursive: true, force: true });
  };
  try {
    // The shell runs from a copy: the package installs the "new version" over it.
    mkdirSync(join(work, 'app'));
    const exe = join(work, 'app', 'velmora-test-shell');
    copyFileSync(testShellPath(), exe);
    chmodSync(exe, 0o755);

    const started = await startFeed(join(work, 'feed'));
    feed = started.feed;
    const feedUrl = `https://127.0.0.1:${started.port}`;

    // The new version records its arguments and a last "done" line, then moves the file
    // into place, so a reader never sees half of it.
    const root = join(work, 'pkgroot');
    mkdirSync(join(root, 'DEBIAN'), { recursive: true });
    mkdirSync(join(root, work, 'app'), { recursive: true });
    writeFileSync(
      join(root, 'DEBIAN', 'control'),
      `Package: ${packageName}\nVersion: 0.6.0\nArchitecture: all\nMaintainer: Velmora tests <tests@velmora.invalid>\n` +
        `Description: ${description}\n`,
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
    const sign = (name: string) => {
      const key = join(work, `${name}.key`);
      if (!existsSync(key)) run('minisign', ['-G', '-W', '-p', join(work, `${name}.pub`), '-s', key]);
      const sig = join(work, `${name}.minisig`);
      run('minisign', ['-S', '-s', key, '-m', deb, '-x', sig]);
      return b64(sig);
    };
    sign('release');

    // pkexec that runs its command as the (root) caller, recording its argv.
    mkdirSync(join(work, 'bin'));
    writeFileSync(join(work, 'bin', 'pkexec'), `#!/bin/sh\nprintf '%s\\n' "$@" > '${work}/pkexec.argv'\nexec "$@"\n`, {
      mode: 0o755,
    });

    return {
      work,
      exe,
      feedUrl,
      deb,
      env: {
        VELMORA_TEST_UPDATER_ENDPOINT: `${feedUrl}/api/update`,
        VELMORA_TEST_UPDATER_PUBKEY: b64(join(work, 'release.pub')),
        SSL_CERT_FILE: started.ca,
        PATH: `${join(work, 'bin')}:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin`,
      },
      sign,
      setRoutes(routes) {
        writeFileSync(join(work, 'feed', 'routes.json'), JSON.stringify(routes));
      },
      async restartedArgs(timeoutMs) {
        const file = join(work, 'restarted.argv');
        const text = await waitFor(
          'the restart',
          () => (existsSync(file) ? readFileSync(file, 'utf8') : undefined),
          timeoutMs,
        );
        const lines = text.split('\n');
        if (lines.at(-1) !== '' || lines.at(-2) !== 'done') throw new Error(`unexpected restart record: ${text}`);
        return lines.slice(0, -2);
      },
      pkexecArgs() {
        const file = join(work, 'pkexec.argv');
        return existsSync(file) ? readFileSync(file, 'utf8').split('\n') : undefined;
      },
      close,
    };
  } catch (e) {
    close();
    throw e;
  }
}
