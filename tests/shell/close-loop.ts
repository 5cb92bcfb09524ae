// The close a user makes right after the guide appears, over and over: the application starts
// from a home that holds a saved M3U connection, shows its guide, and the window manager's
// close request (WM_DELETE_WINDOW) goes to its window at once. Or a first run: the wizard
// loads an M3U playlist, four of its channels are played in turn on the element's own player
// (their non-HLS stream URLs answer 404: "Stream format is not supported" each time), and the
// close follows the way back to the guide. Each run must end with status 0 within 2 s of the
// close. Used by tests/shell/close.test.ts (a few runs) and bench/close-loop.bench.ts (50 runs
// of each kind).
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { cpus } from 'node:os';
import { dirname, join } from 'node:path';
import { guideFor, m3uPlaylist } from '../browser/lib/app-env';
import type { IptvServer } from '../fixtures/iptv-server/server';
import { homeEnv, startShell, testShellPath } from './harness';
import { pageHelpers } from './page-helpers';
import { homeWithConnection } from './saved-home';
import { WIZARD_STEPS } from './wizard-steps';

export type CloseLoad =
  'idle' | 'guide body held open' | 'busy machine' | 'after media errors' | 'after media errors on a busy machine';

/** Every kind, in the order the loops cycle through them. */
export const CLOSE_LOADS: CloseLoad[] = [
  'idle',
  'guide body held open',
  'busy machine',
  'after media errors',
  'after media errors on a busy machine',
];

export interface CloseRun {
  load: CloseLoad;
  /** From the close request to the end of the process; null when it still ran 15 s later. */
  ms: number | null;
  /**
   * From the close request until the program's output closed: a web process that does not
   * end with the program (a page that froze) holds it open after the window has gone, until
   * WebKit ends it; null when still open 15 s after the close.
   */
  outputMs: number | null;
  exitCode: number | null;
  /** What the shell wrote after the close request (empty when it hung without a word). */
  after: string;
}

/**
 * Sends the window manager's close request (WM_DELETE_WINDOW) to window `id` itself, as the
 * close button does: a key binding acts on whichever window has the focus, which a busy
 * display may not have moved yet.
 */
export function sendCloseRequest(display: string, id: string): void {
  const path = join(dirname(testShellPath()), 'velmora-wm-close');
  if (!existsSync(path)) throw new Error(`${path} is missing: build the velmora-wm-close target`);
  const r = spawnSync(path, [id], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`velmora-wm-close failed: ${r.stderr}`);
}

function x(display: string, cmd: string, args: string[]): string {
  const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return (r.stdout ?? '') + (r.stderr ?? '');
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until<T>(what: string, probe: () => T | undefined, timeoutMs: number): Promise<T> {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const v = probe();
    if (v !== undefined) return v;
    await sleep(20);
  }
  throw new Error(`${what} did not happen`);
}

// The page tells the test that the guide is drawn with a request of its own (its console
// reaches the test only when the shell ends), then waits for good.
const GUIDE_SHOWN = (readyUrl: string) => String.raw`
for (let i = 0; i < 1200; i++) {
  if (document.querySelectorAll('.epg-channel-name').length > 0) break;
  await new Promise((r) => setTimeout(r, 25));
}
await new Promise((r) => requestAnimationFrame(() => r()));
const bridge = window.__VELMORA_BRIDGE__;
const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: ${JSON.stringify(readyUrl)}, headers: [], data: null } });
await bridge.invoke('plugin:http|fetch_send', { rid });
await new Promise(() => {});
`;

// Asks the test over a request of its own (the page's console reaches it only at the end).
const TELL = String.raw`
const tell = async (url) => {
  const bridge = window.__VELMORA_BRIDGE__;
  const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url, headers: [], data: null } });
  await bridge.invoke('plugin:http|fetch_send', { rid });
};
`;

// A first run through the wizard with the playlist, then each of its four channels played from
// its information panel (the test presses Return on the watch button: the web view starts media
// only on a user's own key) until the player shows the element's media error, and back to the
// guide with the player's back button.
const MEDIA_ERRORS = (playlistUrl: string, keyUrl: string, readyUrl: string) => String.raw`
${pageHelpers(0)}
${WIZARD_STEPS}
${TELL}
await until('the welcome step', () => document.querySelector('.wizard-welcome'));
await press('Get Started');
await chooseSource('M3U Playlist');
await until('the playlist field', () => document.querySelector('#wiz-playlist'));
type('#wiz-playlist', ${JSON.stringify(playlistUrl)});
await press('Next');
await press('Next');
await until('the done step', () => buttonNamed('Open Guide'), 90000);
await press('Open Guide');
await until('the channels', () => document.querySelectorAll('.epg-channel-item').length >= 4);
for (let i = 0; i < 4; i++) {
  document.querySelectorAll('.epg-channel-item')[i].click();
  const watch = await until('the watch button', () => document.querySelector('.channel-info-panel .epg-detail-watch'));
  watch.focus();
  await tell(${JSON.stringify(keyUrl)} + i);
  await until('the media error', () => document.querySelector('.player-error')?.textContent.includes('Stream format is not supported'), 30000);
  (await until('the back button', () => document.querySelector('.player-back'))).click();
  await until('the guide again', () => !document.querySelector('.player-overlay') && document.querySelector('.epg-channel-name'));
}
await new Promise((r) => requestAnimationFrame(() => r()));
await tell(${JSON.stringify(readyUrl)});
await new Promise(() => {});
`;

/** Where every thread of a program that did not end stands, when gdb is there to tell. */
function stacks(pid: number | undefined): string {
  if (!pid) return '';
  const r = spawnSync('gdb', ['-p', String(pid), '-batch', '-ex', 'thread apply all bt 25'], {
    encoding: 'utf8',
    timeout: 60_000,
  });
  if (r.error) return `(no stacks: ${r.error.message})`;
  return (r.stdout ?? '')
    .split('\n')
    .filter((l) => l.startsWith('Thread') || l.startsWith('#'))
    .join('\n');
}

/** CPU burners for the "busy machine" runs: half the cores, the rest of the machine being shared. */
function burnCpu(): ChildProcess[] {
  const n = Math.max(1, Math.floor(cpus().length / 2));
  return Array.from({ length: n }, () => spawn(process.execPath, ['-e', 'for(;;){}'], { stdio: 'ignore' }));
}

/**
 * How the close reaches the window: the close request itself, or the key binding of the
 * window manager (openbox's Alt+F4), which acts on the window that has the focus.
 */
export type CloseBy = 'request' | 'alt+F4';

export interface CloseLoop {
  run(load: CloseLoad, by?: CloseBy): Promise<CloseRun>;
  close(): void;
}

/** Saves the connection once; every run starts from that home. */
export async function closeLoop(iptv: IptvServer): Promise<CloseLoop> {
  const guidePath = '/guides/close-loop.xml';
  iptv.setPlaylist('close-loop.m3u', m3uPlaylist(iptv.url, `${iptv.url}${guidePath}`));
  const home = await homeWithConnection({
    id: 'closing',
    type: 'm3u',
    name: 'Close Loop',
    playlistUrl: `${iptv.url}/playlists/close-loop.m3u`,
  });
  // Four channels whose streams are no HLS and answer 404, with a guide for them.
  const missing = [1, 2, 3, 4].map((k) => `media-error-${k}`);
  iptv.setGuide('close-media-errors.xml', guideFor(missing));
  iptv.setPlaylist(
    'close-media-errors.m3u',
    [
      `#EXTM3U x-tvg-url="${iptv.url}/guides/close-media-errors.xml"`,
      ...missing.flatMap((id, k) => [
        `#EXTINF:-1 tvg-id="${id}" group-title="US: News",Missing ${k + 1}`,
        `${iptv.url}/missing/${id}.ts`,
      ]),
    ].join('\n') + '\n',
  );
  let n = 0;
  const seen = (mark: string) => iptv.requests.some((r) => r.rawUrl.includes(mark));
  const windowOf = (display: string) =>
    until(
      'the window',
      () =>
        x(display, 'xdotool', ['search', '--onlyvisible', '--name', 'Velmora'])
          .trim()
          .split('\n')
          .find((l) => /^\d+$/.test(l)),
      10_000,
    );

  return {
    async run(load, by = 'request') {
      const mark = `close-${++n}-${Math.random().toString(36).slice(2)}`;
      const ready = `${mark}-ready`;
      const mediaErrors = load.startsWith('after media errors');
      if (load === 'guide body held open') iptv.fault(guidePath, { stallAt: 200, times: 1 });
      const burners = load.endsWith('busy machine') ? burnCpu() : [];
      const requestsBefore = iptv.requests.length;
      const shell = mediaErrors
        ? await startShell(
            MEDIA_ERRORS(
              `${iptv.url}/playlists/close-media-errors.m3u`,
              `${iptv.url}/echo?${mark}-key-`,
              `${iptv.url}/echo?${ready}`,
            ),
            { page: 'app', windowManager: true, timeoutMs: 240_000 },
          )
        : await startShell(GUIDE_SHOWN(`${iptv.url}/echo?${ready}`), {
            page: 'app',
            env: homeEnv(home),
            windowManager: true,
            timeoutMs: 120_000,
          });
      try {
        let pressed = 0;
        await until(
          'the guide',
          () => {
            if (seen(ready)) return true;
            if (shell.child.exitCode !== null || shell.child.signalCode !== null) throw new Error('the shell ended');
            // The page asks for Return on a watch button it has focused.
            if (pressed < 4 && seen(`${mark}-key-${pressed}`)) {
              const win = x(shell.display, 'xdotool', ['search', '--onlyvisible', '--name', 'Velmora']).trim();
              const first = win.split('\n')[0];
              x(shell.display, 'xdotool', ['windowactivate', '--sync', first, 'key', '--clearmodifiers', 'Return']);
              pressed++;
            }
            return undefined;
          },
          mediaErrors ? 200_000 : 90_000,
        ).catch((e: Error) => {
          throw new Error(`${e.message}; the shell said: ${(shell.stdout() + shell.stderr()).slice(-3000)}`);
        });
        // Each of the four channels asked for its stream, and got its 404.
        const streams = iptv.requests.slice(requestsBefore).filter((r) => r.pathname.startsWith('/missing/'));
        if (mediaErrors && new Set(streams.map((r) => r.pathname)).size < 4)
          throw new Error(`the player asked for ${streams.map((r) => r.pathname).join(', ') || 'no stream'}`);
        const id = await windowOf(shell.display);
        const before = shell.stdout().length + shell.stderr().length;
        // The program's own end, not its output's: a web process that outlives it holds that.
        const exited = new Promise<{ code: number | null; at: number }>((r) =>
          shell.child.once('exit', (code) => r({ code, at: Date.now() })),
        );
        const closedAt = Date.now();
        if (by === 'request') sendCloseRequest(shell.display, id);
        else x(shell.display, 'xdotool', ['windowactivate', '--sync', id, 'key', '--clearmodifiers', 'alt+F4']);
        const ended = await Promise.race([exited, sleep(15_000).then(() => null)]);
        const output = await Promise.race([
          shell.done.then(() => Date.now() - closedAt),
          sleep(ended ? Math.max(0, 15_000 - (Date.now() - closedAt)) : 0).then(() => null),
        ]);
        const all = shell.stdout() + shell.stderr();
        let after = all.slice(Math.min(before, all.length)).slice(-2000);
        if (!ended) {
          const focus = x(shell.display, 'xdotool', ['getwindowfocus']).trim();
          after += `\nwindow ${id}, focus on ${focus}\n` + stacks(shell.child.pid);
        }
        return {
          load,
          ms: ended ? ended.at - closedAt : null,
          outputMs: output,
          exitCode: ended ? ended.code : null,
          after,
        };
      } finally {
        for (const b of burners) b.kill('SIGKILL');
        iptv.clearFaults();
        shell.kill('SIGKILL');
        await shell.done;
      }
    },
    close() {
      rmSync(home, { recursive: true, force: true });
    },
  };
}
