// Real-shell harness: runs page scripts inside velmora-test-shell (the real
// shell: same start-up, services, bridge and transport) under Xvfb.
//
//   const { result } = await runInShell(`
//     const { invoke } = window.__velmoraTest.modules['ui/platform/shell/invoke.ts'];
//     return await invoke('plugin:window|is_fullscreen', { label: 'main' });
//   `);
//
// One Xvfb serves every shell started by a test file's process; it ends with
// that process. See tests/shell/README.md.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const repoRoot = resolve(import.meta.dirname, '..', '..');

export interface ShellOptions {
  /** Extra environment for the shell (wins over the harness's defaults). */
  env?: Record<string, string>;
  /** Program arguments (recorded by the shell for restarts). */
  args?: string[];
  /** Kill the shell after this long (default 60 s); exitCode is then null. */
  timeoutMs?: number;
  /** 'test' (default): the test page exposing ui/platform/shell modules; 'app': the real application. */
  page?: 'app' | 'test';
  /** Run a window manager (openbox) on the display: needed for maximize/fullscreen state. */
  windowManager?: boolean;
  /** Program to start instead of velmora-test-shell (e.g. the real velmora binary). */
  executable?: string;
  /** Keep the run's temporary home (see RunningShell.home) after the shell ends. */
  keepHome?: boolean;
}

export interface ShellResult {
  result: unknown;
  stdout: string;
  stderr: string;
  exitCode: number | null;
}

const RESULT_MARK = '__VELMORA_TEST_RESULT__ ';
const ERROR_MARK = '__VELMORA_TEST_ERROR__ ';

// Path of velmora-test-shell: $VELMORA_TEST_SHELL, else build/, else the newest build-<name>/.
export function testShellPath(): string {
  const fromEnv = process.env.VELMORA_TEST_SHELL;
  if (fromEnv) {
    if (!existsSync(fromEnv)) throw new Error(`VELMORA_TEST_SHELL=${fromEnv} does not exist`);
    return fromEnv;
  }
  const rel = join('tests', 'shell', 'velmora-test-shell');
  const main = join(repoRoot, 'build', rel);
  if (existsSync(main)) return main;
  const candidates = readdirSync(repoRoot)
    .filter((d) => d.startsWith('build-'))
    .map((d) => join(repoRoot, d, rel))
    .filter((p) => existsSync(p))
    .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  if (candidates.length > 0) return candidates[0];
  throw new Error(
    'velmora-test-shell not found: build it (cmake --build build --target velmora-test-shell) or set VELMORA_TEST_SHELL',
  );
}

// ------------------------------------------------------------------ display

interface Display {
  name: string;
  server: ChildProcess;
  windowManager?: ChildProcess;
}

let display: Promise<Display> | undefined;
const children = new Set<ChildProcess>();

process.on('exit', () => {
  for (const child of children) child.kill(child === xServer ? 'SIGTERM' : 'SIGKILL');
});
let xServer: ChildProcess | undefined;

function startXvfb(): Promise<Display> {
  return new Promise((resolvePromise, reject) => {
    // A watchdog shell owns the server and ends it when this process is gone,
    // however this process ends (vitest may stop its workers without an exit event).
    const watchdog = [
      'Xvfb "$@" 3>&3 &',
      'x=$!',
      "trap 'kill $x 2>/dev/null' EXIT TERM INT",
      `while kill -0 ${process.pid} 2>/dev/null && kill -0 $x 2>/dev/null; do sleep 0.5; done`,
    ].join('\n');
    const server = spawn(
      'bash',
      ['-c', watchdog, 'xvfb', '-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
    );
    children.add(server);
    xServer = server;
    let out = '';
    let err = '';
    server.stderr!.on('data', (d: Buffer) => (err += d.toString()));
    const fd3 = server.stdio[3] as NodeJS.ReadableStream;
    fd3.on('data', (d: Buffer) => {
      out += d.toString();
      const line = out.split('\n')[0];
      if (out.includes('\n') && /^\d+$/.test(line.trim())) resolvePromise({ name: ':' + line.trim(), server });
    });
    server.on('exit', (code) => {
      children.delete(server);
      reject(new Error(`Xvfb ended (${code}): ${err}`));
    });
    server.on('error', reject);
  });
}

/** The X display that the harness's shells use (started on first use). */
export async function shellDisplay(opts: { windowManager?: boolean } = {}): Promise<string> {
  const env = process.env.VELMORA_TEST_DISPLAY;
  if (env) return env;
  display ??= startXvfb();
  const d = await display;
  if (opts.windowManager && !d.windowManager) {
    const wm = spawn('openbox', ['--sm-disable'], {
      env: { ...process.env, DISPLAY: d.name, HOME: mkdtempSync(join(tmpdir(), 'velmora-wm-')) },
      stdio: 'ignore',
    });
    children.add(wm);
    wm.on('exit', () => children.delete(wm));
    d.windowManager = wm;
    await waitFor(
      () =>
        spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: d.name } })
          .stdout.toString()
          .includes('window id'),
      10_000,
    );
  }
  return d.name;
}

async function waitFor(check: () => boolean, timeoutMs: number): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out waiting for the window manager');
}

// ------------------------------------------------------------------ shells

export interface RunningShell {
  child: ChildProcess;
  display: string;
  /** The temporary home of this run (XDG data, cache and config live below it). */
  home: string;
  stdout(): string;
  stderr(): string;
  /** Resolves when the shell ends (or is killed at the timeout). */
  done: Promise<ShellResult>;
  kill(signal?: NodeJS.Signals): void;
}

/**
 * The environment that puts a run's data, cache and configuration below `home`: a later run
 * given it (through `ShellOptions.env`) finds what an earlier run with `keepHome` stored.
 */
export function homeEnv(home: string): Record<string, string> {
  return {
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: home,
  };
}

/**
 * Starts velmora-test-shell without waiting for it. `script` (optional) is the
 * body of an async function run in the page once it has loaded; without one the
 * shell runs until its window is closed or it is killed.
 */
export async function startShell(script: string | undefined, opts: ShellOptions = {}): Promise<RunningShell> {
  const exe = opts.executable ?? testShellPath();
  const dpy = await shellDisplay({ windowManager: opts.windowManager });
  const home = mkdtempSync(join(tmpdir(), 'velmora-shell-'));
  const env: Record<string, string> = {
    ...(process.env as Record<string, string>),
    DISPLAY: dpy,
    ...homeEnv(home),
    VELMORA_TEST_PAGE: opts.page ?? 'test',
    NO_AT_BRIDGE: '1',
    ...opts.env,
  };
  delete env.WAYLAND_DISPLAY;
  if (script !== undefined) {
    const file = join(home, 'script.js');
    writeFileSync(file, script);
    env.VELMORA_TEST_SCRIPT = file;
  } else {
    delete env.VELMORA_TEST_SCRIPT;
  }
  const child = spawn(exe, opts.args ?? [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  let stdout = '';
  let stderr = '';
  child.stdout!.on('data', (d: Buffer) => (stdout += d.toString()));
  child.stderr!.on('data', (d: Buffer) => (stderr += d.toString()));
  const timeoutMs = opts.timeoutMs ?? 60_000;
  const done = new Promise<ShellResult>((resolveDone) => {
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    child.on('close', (code) => {
      clearTimeout(timer);
      children.delete(child);
      if (!opts.keepHome) rmSync(home, { recursive: true, force: true });
      let result: unknown = undefined;
      const line = stdout.split('\n').find((l) => l.startsWith(RESULT_MARK));
      if (line) result = JSON.parse(line.slice(RESULT_MARK.length));
      if (timedOut) stderr += `\n[harness] the shell was killed after ${timeoutMs} ms`;
      resolveDone({ result, stdout, stderr, exitCode: timedOut ? null : code });
    });
  });
  return {
    child,
    display: dpy,
    home,
    stdout: () => stdout,
    stderr: () => stderr,
    done,
    kill: (signal = 'SIGTERM') => child.kill(signal),
  };
}

/**
 * Runs `script` (the body of an async function) in the page of a fresh
 * velmora-test-shell and returns its JSON result. A thrown error gives
 * exitCode 1 and the message in stderr (after "__VELMORA_TEST_ERROR__ ").
 */
export async function runInShell(script: string, opts: ShellOptions = {}): Promise<ShellResult> {
  const shell = await startShell(script, opts);
  return shell.done;
}

/** The error message a failed script left in stderr, or undefined. */
export function scriptError(r: ShellResult): string | undefined {
  const line = r.stderr.split('\n').find((l) => l.startsWith(ERROR_MARK));
  return line?.slice(ERROR_MARK.length);
}
