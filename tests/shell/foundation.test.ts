// The shell's start-up, window, asset scheme and command transport, in the real
// program under Xvfb.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { repoRoot, runInShell, scriptError, startShell, testShellPath } from './harness';

const programPath = () => join(dirname(testShellPath()), '..', '..', 'shell', 'app', 'velmora');

function x(display: string, cmd: string, args: string[]): string {
  const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return (r.stdout ?? '') + (r.stderr ?? '');
}

async function waitForWindow(display: string, title: string, timeoutMs = 20_000): Promise<string> {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const ids = x(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])
      .trim()
      .split('\n')
      .filter((l) => /^\d+$/.test(l));
    if (ids.length > 0) return ids[0];
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no window titled ${title}`);
}

describe('main window', () => {
  test('opens titled "Velmora", maximized, shows the page, and closing it exits 0', async () => {
    const shell = await startShell(undefined, {
      page: 'app',
      windowManager: true,
      executable: programPath(),
      timeoutMs: 60_000,
    });
    const id = await waitForWindow(shell.display, 'Velmora');
    // Maximized (the window manager sets the state) and painted by the page.
    let props = '';
    for (let i = 0; i < 100 && !props.includes('_NET_WM_STATE_MAXIMIZED_HORZ'); i++) {
      await new Promise((r) => setTimeout(r, 100));
      props = x(shell.display, 'xprop', ['-id', id, '_NET_WM_NAME', '_NET_WM_STATE', 'WM_CLASS']);
    }
    expect(props).toContain('"Velmora"');
    expect(props).toContain('_NET_WM_STATE_MAXIMIZED_VERT');
    expect(props).toContain('_NET_WM_STATE_MAXIMIZED_HORZ');
    // A transparent window: an RGBA visual, so the page's own background is all there is.
    expect(x(shell.display, 'xwininfo', ['-id', id])).toMatch(/Depth: 32/);

    const outDir = join(repoRoot, 'tests', 'output');
    mkdirSync(outDir, { recursive: true });
    const shot = join(outDir, 'main-window.png');
    let colours = 0;
    for (let i = 0; i < 50 && colours < 3; i++) {
      await new Promise((r) => setTimeout(r, 200));
      x(shell.display, 'import', ['-window', id, shot]);
      colours = Number(x(shell.display, 'identify', ['-format', '%k', shot]).trim());
    }
    expect(colours).toBeGreaterThanOrEqual(3); // background, text and anti-aliasing: not blank

    // Restored (a double click on the title bar), the window takes its configured 1280x800.
    x(shell.display, 'xdotool', ['mousemove', '900', '8', 'click', '--repeat', '2', '--delay', '80', '1']);
    let geometry = '';
    for (let i = 0; i < 50 && !geometry.includes('Width: 1280'); i++) {
      await new Promise((r) => setTimeout(r, 100));
      geometry = x(shell.display, 'xwininfo', ['-id', id]);
    }
    expect(geometry).toMatch(/Width: 1280\b/);
    expect(geometry).toMatch(/Height: 800\b/);

    x(shell.display, 'xdotool', ['windowactivate', '--sync', id, 'key', '--clearmodifiers', 'alt+F4']);
    const r = await shell.done;
    expect(r.exitCode).toBe(0);
  });

  test('without a display the program ends with status 101 and the GTK message', async () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const r = spawnSync(programPath(), [], {
      env: { ...env, HOME: mkdtempSync(join(tmpdir(), 'velmora-nodpy-')) },
      encoding: 'utf8',
    });
    expect(r.status).toBe(101);
    expect(r.stderr).toMatch(/^Failed to initialize gtk backend!: /);
  });
});

describe('start-up failures', () => {
  test.each([
    [
      'the web view data directory',
      'XDG_DATA_HOME',
      /^Failed to setup app: cannot create .*\/sub\/app\.velmora\.tv: Not a directory$/m,
    ],
    [
      'a service (the cookie jar directory)',
      'XDG_CACHE_HOME',
      /^error while running velmora application: .*: Not a directory$/m,
    ],
  ])('%s cannot be created: status 101 and one line', async (_what, variable, message) => {
    const home = mkdtempSync(join(tmpdir(), 'velmora-fail-'));
    writeFileSync(join(home, 'file'), '');
    const shell = await startShell(undefined, {
      executable: programPath(),
      env: { [variable]: join(home, 'file', 'sub') },
      timeoutMs: 30_000,
    });
    const r = await shell.done;
    expect(r.exitCode).toBe(101);
    expect(r.stderr).toMatch(message);
  });
});

describe('entry page', () => {
  test('is served from the asset table with its module, stylesheet, icon and root element', async () => {
    const r = await runInShell(
      `
      const script = document.querySelector('script[type="module"]');
      const style = document.querySelector('link[rel="stylesheet"]');
      const icon = document.querySelector('link[rel="icon"]');
      const iconRes = await fetch(icon.href);
      const iconBitmap = await createImageBitmap(await iconRes.blob());
      const assets = {};
      for (const url of [script.src, style.href, '/velmora-icon.png', '/icons.svg', '/settings', '/index']) {
        const res = await fetch(url);
        assets[new URL(url, location.href).pathname] = [res.status, res.headers.get('content-type')];
      }
      return {
        lang: document.documentElement.lang, charset: document.characterSet, title: document.title,
        viewport: document.querySelector('meta[name="viewport"]')?.content,
        script: [new URL(script.src).pathname, script.crossOrigin], style: [new URL(style.href).pathname, style.crossOrigin],
        icon: [new URL(icon.href).pathname, icon.type, iconRes.headers.get('content-type'), iconBitmap.width, iconBitmap.height],
        root: document.getElementById('root')?.tagName, rendered: document.getElementById('root')?.childElementCount > 0,
        assets,
      };
    `,
      { page: 'app' },
    );
    expect(r.exitCode, r.stderr).toBe(0);
    const v = r.result as Record<string, any>;
    expect(v.lang).toBe('en');
    expect(v.charset).toBe('UTF-8');
    expect(v.title).toBe('Velmora');
    expect(v.viewport).toBe('width=device-width, initial-scale=1.0');
    expect(v.script[0]).toMatch(/^\/assets\/index-[\w-]{8}\.js$/);
    expect(v.script[1]).toBe('anonymous');
    expect(v.style[0]).toMatch(/^\/assets\/index-[\w-]{8}\.css$/);
    expect(v.style[1]).toBe('anonymous');
    expect(v.icon).toEqual(['/favicon.png', 'image/png', 'image/png', 64, 64]);
    expect(v.root).toBe('DIV');
    expect(v.rendered).toBe(true);
    expect(v.assets[v.script[0]]).toEqual([200, 'text/javascript']);
    expect(v.assets[v.style[0]]).toEqual([200, 'text/css']);
    expect(v.assets['/velmora-icon.png']).toEqual([200, 'image/png']);
    expect(v.assets['/icons.svg']).toEqual([200, 'image/svg+xml']);
    expect(v.assets['/settings']).toEqual([200, 'text/html']);
    expect(v.assets['/index']).toEqual([200, 'text/html']);
  });
});

describe('web platform inside the shell', () => {
  test('secure context with storage, IndexedDB, module workers, streams, randomUUID, DecompressionStream', async () => {
    const r = await runInShell(
      `
      localStorage.setItem('velmora-probe', 'kept');
      const db = await new Promise((ok, fail) => {
        const req = indexedDB.open('velmora-probe', 1);
        req.onupgradeneeded = () => req.result.createObjectStore('s');
        req.onsuccess = () => ok(req.result);
        req.onerror = () => fail(req.error);
      });
      await new Promise((ok, fail) => {
        const tx = db.transaction('s', 'readwrite');
        tx.objectStore('s').put({ n: 42 }, 'k');
        tx.oncomplete = ok; tx.onerror = () => fail(tx.error);
      });
      const stored = await new Promise((ok) => {
        const req = db.transaction('s').objectStore('s').get('k');
        req.onsuccess = () => ok(req.result);
      });
      const worker = window.__velmoraTest.startProbeWorker();
      const doubled = await new Promise((ok, fail) => { worker.onmessage = (e) => ok(e.data); worker.onerror = (e) => fail(String(e.message)); worker.postMessage(21); });
      worker.terminate();
      const res = await fetch('/');
      const reader = res.body.getReader();
      let bytes = 0;
      for (;;) { const { done, value } = await reader.read(); if (done) break; bytes += value.length; }
      const gz = new Uint8Array([31,139,8,0,0,0,0,0,0,3,203,72,205,201,201,7,0,134,166,16,54,5,0,0,0]);
      const text = await new Response(new Blob([gz]).stream().pipeThrough(new DecompressionStream('gzip'))).text();
      return {
        secure: isSecureContext, origin: location.origin, stored, doubled, bytes,
        type: res.headers.get('content-type'), uuid: crypto.randomUUID(), text,
        local: localStorage.getItem('velmora-probe'),
        csp: res.headers.get('content-security-policy') ?? document.querySelector('meta[http-equiv]')?.outerHTML ?? null,
        frozen: Object.isFrozen(Object.prototype),
      };
    `,
      { keepHome: false },
    );
    expect(r.exitCode, r.stderr).toBe(0);
    const v = r.result as Record<string, unknown>;
    expect(v.secure).toBe(true);
    expect(v.origin).toBe('velmora://localhost');
    expect(v.stored).toEqual({ n: 42 });
    expect(v.doubled).toBe(42);
    expect(v.bytes).toBeGreaterThan(0);
    expect(v.type).toBe('text/html');
    expect(v.uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(v.text).toBe('hello');
    expect(v.local).toBe('kept');
    expect(v.csp).toBeNull();
    expect(v.frozen).toBe(false);
  });

  test('local storage survives a restart, in user-only data and cache directories', async () => {
    const home = mkdtempSync(join(tmpdir(), 'velmora-persist-'));
    const env = { HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') };
    const first = await runInShell(`localStorage.setItem('velmora-theme', 'oled'); return true;`, { env });
    expect(first.exitCode, first.stderr).toBe(0);
    const second = await runInShell(`return localStorage.getItem('velmora-theme');`, { env });
    expect(second.result).toBe('oled');
    for (const dir of [join(home, 'data', 'app.velmora.tv'), join(home, 'cache', 'app.velmora.tv')]) {
      expect(existsSync(dir)).toBe(true);
      expect(statSync(dir).mode & 0o777).toBe(0o700);
    }
  });
});

describe('command transport', () => {
  test('only POST and OPTIONS are answered; replies expose their outcome', async () => {
    const r = await runInShell(`
      const url = 'velmora-ipc://localhost/' + encodeURIComponent('plugin:window|is_fullscreen');
      const out = {};
      for (const method of ['GET', 'PUT', 'DELETE']) {
        const res = await fetch(url, { method });
        out[method] = [res.headers.get('Velmora-Outcome'), res.headers.get('Content-Type'), await res.text()];
      }
      const pre = await fetch(url, { method: 'OPTIONS' });
      out.OPTIONS = pre.status;
      // A POST with custom headers goes through the preflight; without the key fields it is refused as text.
      const post = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Extra': '1' }, body: '{}' });
      out.POST = [post.headers.get('Velmora-Outcome'), post.headers.get('Content-Type'), await post.text()];
      return out;
    `);
    expect(r.exitCode, r.stderr).toBe(0);
    const v = r.result as Record<string, unknown>;
    for (const m of ['GET', 'PUT', 'DELETE'])
      expect(v[m]).toEqual(['error', 'text/plain', 'only POST and OPTIONS are allowed']);
    expect(v.OPTIONS).toBe(204);
    const post = v.POST as string[];
    expect(post[0]).toBe('error');
    expect(post[1]).toBe('text/plain');
    expect(post[2].length).toBeGreaterThan(0);
  });

  test('the bridge answers over the command scheme and, once the scheme fails, over script messages', async () => {
    const r = await runInShell(`
      const { invoke } = window.__VELMORA_BRIDGE__;
      const viaScheme = await invoke('nope').catch((e) => 'rejected: ' + e);
      const realFetch = window.fetch;
      window.fetch = () => Promise.reject(new TypeError('blocked'));
      const viaMessage = await invoke('nope').catch((e) => 'rejected: ' + e);
      const rid = await invoke('plugin:shelltest|channel', { onEvent: 'x', sizes: [] }).catch((e) => 'rejected: ' + e);
      window.fetch = realFetch;
      return { viaScheme, viaMessage, rid };
    `);
    expect(r.exitCode, r.stderr).toBe(0);
    expect(r.result).toEqual({
      viaScheme: 'rejected: Command nope not found',
      viaMessage: 'rejected: Command nope not found',
      rid: 'rejected: onEvent is not a channel',
    });
  });

  test('raw bytes travel byte-exact both ways, from 0 bytes to 16 MiB', async () => {
    const r = await runInShell(`
      const { invoke } = window.__VELMORA_BRIDGE__;
      const out = [];
      for (const size of [0, 1, 65536, 16 * 1024 * 1024 + 7]) {
        const sent = new Uint8Array(size);
        for (let i = 0; i < size; i++) sent[i] = (i * 31 + (i >> 8)) & 255;
        const back = new Uint8Array(await invoke('plugin:shelltest|echo', sent));
        let same = back.length === size;
        for (let i = 0; same && i < size; i++) same = back[i] === sent[i];
        out.push([size, same]);
      }
      return out;
    `);
    expect(r.exitCode, r.stderr).toBe(0);
    expect(r.result).toEqual([
      [0, true],
      [1, true],
      [65536, true],
      [16 * 1024 * 1024 + 7, true],
    ]);
  });

  test('every channel message arrives with its index, small ones inline and large ones fetched', async () => {
    const r = await runInShell(`
      const bridge = window.__VELMORA_BRIDGE__;
      const sizes = [3, 70000, 0, 200000, 10];
      const got = [];
      let end = null;
      // Large messages are fetched by the page, so they may come after the end marker.
      await new Promise((ok) => {
        const id = bridge.transformCallback((m) => {
          if (m.end) end = m; else got.push([m.index, m.message.length]);
          if (end && got.length === end.index) ok();
        });
        bridge.invoke('plugin:shelltest|channel', { onEvent: '__CHANNEL__:' + id, sizes });
      });
      got.sort((a, b) => a[0] - b[0]);
      return { got, end };
    `);
    expect(r.exitCode, r.stderr).toBe(0);
    expect(r.result).toEqual({
      got: [
        [0, 3],
        [1, 70000],
        [2, 0],
        [3, 200000],
        [4, 10],
      ],
      end: { end: true, index: 5 },
    });
  });

  test('a new page load releases the previous page’s resources', async () => {
    const r = await runInShell(
      `
      await window.__VELMORA_BRIDGE__.invoke('plugin:shelltest|hold');
      location.reload();
      await new Promise(() => {});
    `,
      { timeoutMs: 30_000 },
    );
    expect(r.stdout).toContain('__SHELLTEST_RESOURCE_RELEASED__');
    expect(r.exitCode).toBe(0);
  });

  test('a thrown error in the script ends the run with its message', async () => {
    const r = await runInShell(`throw new Error('probe failure');`);
    expect(r.exitCode).toBe(1);
    expect(scriptError(r)).toContain('probe failure');
  });
});
