// Dialog, file, window and process services inside the real shell: files
// picked in the real GTK chooser (typed by xdotool), the file scope's
// refusals, fullscreen under a window manager, the alert/confirm
// replacements, and a restart that keeps the program's arguments.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { sendCloseRequest } from './close-loop';
import { homeEnv, scriptError, startShell, testShellPath } from './harness';

const PRELUDE = `
  // The test page's module table can land a moment after the load under a busy machine.
  for (let i = 0; i < 200 && !window.__velmoraTest; i++) await new Promise((r) => setTimeout(r, 50));
  const mod = (p) => window.__velmoraTest.modules['ui/platform/shell/' + p];
  const { invoke } = mod('invoke.ts');
  const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err: typeof err === 'string' ? err : String(err) }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
`;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function xdotool(display: string, args: string[]): string {
  return spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display } })
    .stdout.toString()
    .trim();
}

function visibleWindows(display: string, title: string): string[] {
  return xdotool(display, ['search', '--onlyvisible', '--name', `^${title}$`])
    .split('\n')
    .filter(Boolean);
}

// Waits for a visible window with this title that is not one of `known`.
async function newWindow(display: string, title: string, known: string[] = [], timeoutMs = 30_000): Promise<string> {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const id = visibleWindows(display, title).find((w) => !known.includes(w));
    if (id) return id;
    await sleep(100);
  }
  throw new Error(`no window titled ${title}`);
}

async function focus(display: string, id: string) {
  xdotool(display, ['windowactivate', '--sync', id]);
  xdotool(display, ['windowfocus', '--sync', id]);
  await sleep(500);
}

async function press(display: string, keys: string) {
  xdotool(display, ['key', '--clearmodifiers', keys]);
  await sleep(150);
}

async function type(display: string, text: string) {
  xdotool(display, ['type', '--delay', '15', text]);
  await sleep(300);
}

// Types `path` into the chooser titled `title` and accepts it; tries again
// when the chooser is still there (a keystroke lost on a busy display).
async function answerChooser(display: string, title: string, path: string) {
  const id = await newWindow(display, title);
  for (let attempt = 0; attempt < 3; attempt++) {
    await focus(display, id);
    await press(display, 'ctrl+l');
    await press(display, 'ctrl+a');
    await type(display, path);
    await press(display, 'Return');
    const end = Date.now() + 5_000;
    while (visibleWindows(display, title).includes(id) && Date.now() < end) await sleep(100);
    if (!visibleWindows(display, title).includes(id)) return;
  }
  throw new Error(`the chooser ${title} did not take ${path}`);
}

const dirs: string[] = [];
afterAll(() => {
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

function fixtureDir(): string {
  const dir = realpathSync(mkdtempSync(join(tmpdir(), 'velmora-files-')));
  dirs.push(dir);
  writeFileSync(join(dir, 'secret.txt'), 'secret');
  // A byte-order mark, then Latin-1 bytes and a stray byte: not UTF-8.
  writeFileSync(join(dir, 'mixed.json'), Buffer.from([0xef, 0xbb, 0xbf, 0x63, 0x61, 0x66, 0xe9, 0x20, 0xff, 0x21]));
  symlinkSync(join(dir, 'secret.txt'), join(dir, 'link.json'));
  return dir;
}

describe('file services in the shell', () => {
  it('reads and writes what the user picked, and nothing else', async () => {
    const dir = fixtureDir();
    const exportPath = join(dir, 'export.json');
    const probes: Record<string, string> = {
      'never picked': join(dir, 'secret.txt'),
      'dot-dot from a picked file': join(dir, 'export.json') + '/../secret.txt',
      'dot-dot through a folder': join(dir, 'sub', '..', 'secret.txt'),
      'symlink to a file not picked': join(dir, 'link.json'),
      'encoded dot-dot in a file URL': `file://${dir}/x/%2E%2E/secret.txt`,
      'picked file as a file URL': `file://${exportPath}`,
    };
    const shell = await startShell(
      PRELUDE +
        `
      const fs = mod('fs.ts'), dialog = mod('dialog.ts');
      const saved = await dialog.save({ defaultPath: 'velmora-favorites-2026-12-16.json', filters: [{ name: 'JSON', extensions: ['json'] }] });
      await fs.writeTextFile(saved, 'a much longer first export that must not survive the second one');
      await fs.writeTextFile(saved, '{"v":2}');
      const back = await fs.readTextFile(saved);
      const picked = await dialog.open({ defaultPath: ${JSON.stringify(dir)}, filters: [{ name: 'JSON', extensions: ['json'] }], multiple: false });
      const text = await fs.readTextFile(picked);
      const probes = {};
      for (const [name, path] of Object.entries(${JSON.stringify(probes)})) probes[name] = await settle(fs.readTextFile(path));
      const write = await settle(fs.writeTextFile(${JSON.stringify(join(dir, 'secret.txt'))}, 'overwritten'));
      return { saved, back, picked, text, probes, write };
    `,
      { windowManager: true, timeoutMs: 150_000 },
    );
    await answerChooser(shell.display, 'Save File', exportPath);
    await answerChooser(shell.display, 'Open File', join(dir, 'mixed.json'));

    const run = await shell.done;
    expect(run.exitCode, scriptError(run) ?? run.stderr).toBe(0);
    const r = run.result as Record<string, unknown>;
    expect(r.saved).toBe(exportPath);
    expect(r.back).toBe('{"v":2}');
    expect(readFileSync(exportPath, 'utf8')).toBe('{"v":2}');
    expect(r.picked).toBe(join(dir, 'mixed.json'));
    expect(r.text).toBe('caf\uFFFD \uFFFD!');
    expect(r.probes).toEqual({
      'never picked': { err: `forbidden path: ${probes['never picked']}` },
      'dot-dot from a picked file': { err: `forbidden path: ${probes['dot-dot from a picked file']}` },
      'dot-dot through a folder': { err: `forbidden path: ${probes['dot-dot through a folder']}` },
      'symlink to a file not picked': { err: `forbidden path: ${probes['symlink to a file not picked']}` },
      'encoded dot-dot in a file URL': { err: `forbidden path: ${dir}/x/../secret.txt` },
      'picked file as a file URL': { ok: '{"v":2}' },
    });
    expect(r.write).toEqual({ err: `forbidden path: ${join(dir, 'secret.txt')}` });
    expect(readFileSync(join(dir, 'secret.txt'), 'utf8')).toBe('secret');
  });

  it('forgets the picks of an earlier run', async () => {
    const dir = fixtureDir();
    const shell = await startShell(
      PRELUDE + `return await settle(mod('fs.ts').readTextFile(${JSON.stringify(join(dir, 'mixed.json'))}));`,
      { timeoutMs: 60_000 },
    );
    const run = await shell.done;
    expect(run.result).toEqual({ err: `forbidden path: ${join(dir, 'mixed.json')}` });
  });
});

// A close in the middle of a favourites export (each 64 KiB piece of the write made slow in this
// build): the program's end waits a moment for a write under way, and a write it cannot wait for
// leaves the previous file as it was; never an empty or cut file, never a temporary file left.
describe('closing the window during a file write', () => {
  const earlier = '{"favorites":["earlier export"]}';
  const exportOf = (pieces: number) => JSON.stringify({ favorites: ['x'.repeat(pieces * 65536 - 20)] });
  it.each([
    { what: 'a write that ends within the wait', pieces: 2, expected: 'new' },
    { what: 'a write too long to wait for', pieces: 12, expected: 'earlier' },
  ])('$what leaves the $expected content whole', async ({ pieces, expected }) => {
    const dir = fixtureDir();
    const target = join(dir, 'favorites.json');
    writeFileSync(target, earlier);
    const next = exportOf(pieces);
    const shell = await startShell(
      PRELUDE +
        `
      const fs = mod('fs.ts'), dialog = mod('dialog.ts');
      const picked = await dialog.open({ defaultPath: ${JSON.stringify(dir)}, filters: [{ name: 'JSON', extensions: ['json'] }], multiple: false });
      fs.writeTextFile(picked, ${JSON.stringify(next)}).catch(() => {});
      await new Promise(() => {});
    `,
      { windowManager: true, timeoutMs: 150_000, env: { VELMORA_TEST_FS_PIECE_DELAY_MS: '300' } },
    );
    try {
      await answerChooser(shell.display, 'Open File', target);
      const temps = () => readdirSync(dir).filter((n) => n.startsWith('.favorites.json.tmp-'));
      const end = Date.now() + 30_000;
      while (temps().length === 0 && Date.now() < end) await sleep(20);
      expect(temps(), 'the write began').toHaveLength(1);
      const main = visibleWindows(shell.display, 'Velmora')[0];
      const closedAt = Date.now();
      sendCloseRequest(shell.display, main);
      const ended = await Promise.race([shell.done, sleep(15_000).then(() => null)]);
      const ms = Date.now() - closedAt;
      expect(ended, 'the program still runs 15 s after the close').not.toBeNull();
      expect(ended!.exitCode).toBe(0);
      expect(ms).toBeLessThan(2_000);
      expect(
        readFileSync(target, 'utf8') === next ? 'new' : readFileSync(target, 'utf8') === earlier ? 'earlier' : 'cut',
      ).toBe(expected);
      expect(temps()).toEqual([]);
    } finally {
      shell.kill('SIGKILL');
      await shell.done;
    }
  });
});

// The program killed in the middle of a favourites export leaves the export's temporary file
// in the user's folder; the next start removes it, and only it.
describe('a write cut short by a kill', () => {
  it('leaves a temporary file that the next start removes', async () => {
    const dir = fixtureDir();
    const target = join(dir, 'favorites.json');
    writeFileSync(target, '{"favorites":[]}');
    writeFileSync(join(dir, '.other.json.tmp-Ab12Cd'), 'not of a file this program wrote');
    const temps = () => readdirSync(dir).filter((n) => n.startsWith('.favorites.json.tmp-'));
    const killed = await startShell(
      PRELUDE +
        `
      const picked = await mod('dialog.ts').open({ defaultPath: ${JSON.stringify(dir)}, multiple: false });
      mod('fs.ts').writeTextFile(picked, ${JSON.stringify('x'.repeat(12 * 65536))}).catch(() => {});
      await new Promise(() => {});
    `,
      { windowManager: true, keepHome: true, timeoutMs: 150_000, env: { VELMORA_TEST_FS_PIECE_DELAY_MS: '300' } },
    );
    try {
      await answerChooser(killed.display, 'Open File', target);
      const end = Date.now() + 30_000;
      while (temps().length === 0 && Date.now() < end) await sleep(20);
      expect(temps(), 'the write began').toHaveLength(1);
    } finally {
      killed.kill('SIGKILL');
      await killed.done;
    }
    expect(temps(), 'a kill runs no clean-up').toHaveLength(1);

    try {
      const next = await startShell(PRELUDE + 'return true;', { env: homeEnv(killed.home), timeoutMs: 60_000 });
      const run = await next.done;
      expect(run.exitCode, scriptError(run) ?? run.stderr).toBe(0);
      expect(temps()).toEqual([]);
      expect(readdirSync(dir)).toContain('.other.json.tmp-Ab12Cd');
      expect(readFileSync(target, 'utf8')).toBe('{"favorites":[]}');
    } finally {
      rmSync(killed.home, { recursive: true, force: true });
    }
  });
});

describe('window service in the shell', () => {
  it('enters fullscreen once however often it is asked, and leaves it', async () => {
    const shell = await startShell(
      PRELUDE +
        `
      const w = mod('window.ts');
      const before = await w.isFullscreen();
      await w.setFullscreen(true);
      await w.setFullscreen(true);
      const during = await w.isFullscreen();
      await w.setFullscreen(false);
      const after = await w.isFullscreen();
      const other = await settle(invoke('plugin:window|is_fullscreen', { label: 'other' }));
      return { before, during, after, other };
    `,
      { windowManager: true, timeoutMs: 60_000 },
    );
    const run = await shell.done;
    expect(run.exitCode, scriptError(run) ?? run.stderr).toBe(0);
    expect(run.result).toEqual({ before: false, during: true, after: false, other: { err: 'window not found' } });
  });
});

describe('dialog page script in the shell', () => {
  it('alert and confirm show native dialogs and answer the choice', async () => {
    const shell = await startShell(
      PRELUDE +
        `
      const yes = await window.confirm('Replace the favourites?');
      const no = await window.confirm('Really?');
      const alerted = await window.alert('Done');
      return { yes, no, alerted: alerted === undefined };
    `,
      { windowManager: true, timeoutMs: 90_000 },
    );
    const main = await newWindow(shell.display, 'Velmora');
    const steps = ['Return', 'Escape', 'Return'];
    for (const key of steps) {
      const dialog = await newWindow(shell.display, 'Velmora', [main]);
      await focus(shell.display, dialog);
      await press(shell.display, key);
      const end = Date.now() + 10_000;
      while (visibleWindows(shell.display, 'Velmora').includes(dialog) && Date.now() < end) await sleep(100);
    }
    const run = await shell.done;
    expect(run.exitCode, scriptError(run) ?? run.stderr).toBe(0);
    expect(run.result).toEqual({ yes: true, no: false, alerted: true });
  });
});

describe('process service in the shell', () => {
  // The environment of a process, or undefined when it cannot be read.
  function environOf(pid: string): string[] | undefined {
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    } catch {
      return undefined;
    }
  }

  it('restart starts the program again with the same arguments', async () => {
    const args = ['--alpha', 'two words', '', 'caf\u00e9'];
    // First run: note it in IndexedDB and restart; the restarted page sees the
    // note, waits a little and reports.
    const shell = await startShell(
      PRELUDE +
        `
      const db = await new Promise((ok, fail) => {
        const req = indexedDB.open('restart-probe', 1);
        req.onupgradeneeded = () => req.result.createObjectStore('runs');
        req.onsuccess = () => ok(req.result);
        req.onerror = () => fail(req.error);
      });
      const runs = await new Promise((ok) => {
        const get = db.transaction('runs').objectStore('runs').get('count');
        get.onsuccess = () => ok(get.result ?? 0);
      });
      await new Promise((ok) => {
        const tx = db.transaction('runs', 'readwrite');
        tx.objectStore('runs').put(runs + 1, 'count');
        tx.oncomplete = ok;
      });
      if (runs === 0) {
        await mod('process/dist-js.ts').relaunch();
        return 'the first run answered';
      }
      await sleep(3000);
      return { runs: runs + 1 };
    `,
      { args, timeoutMs: 90_000 },
    );
    const firstPid = String(shell.child.pid);
    const firstExit = await new Promise<number | null>((resolve) => shell.child.on('exit', (code) => resolve(code)));
    expect(firstExit, shell.stderr()).toBe(0);

    // The restarted process: same home, another pid.
    let argv: string[] | undefined;
    const end = Date.now() + 20_000;
    while (!argv && Date.now() < end) {
      for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p) && p !== firstPid)) {
        if (!environOf(pid)?.includes(`HOME=${shell.home}`)) continue;
        const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, -1);
        if (cmdline[0] === realpathSync(testShellPath())) argv = cmdline.slice(1);
      }
      if (!argv) await sleep(100);
    }
    expect(argv).toEqual(args);
    const run = await shell.done;
    expect(run.result).toEqual({ runs: 2 });
  });
});
