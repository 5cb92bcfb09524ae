// The application end to end in the real shell, served from the release build's asset table:
// a first run through the wizard against the fixture IPTV server, the guide with programmes, a
// channel that plays (its video time advances), and Escape from the X server back to the guide.
// Screenshots of the wizard, the guide and the player go to tests/output/.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { addXtreamAccount, PASSWORD, USER } from '../browser/lib/app-env';
import { repoRoot, scriptError, startShell } from './harness';
import { pageHelpers } from './page-helpers';

function x(display: string, cmd: string, args: string[]): string {
  const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return (r.stdout ?? '') + (r.stderr ?? '');
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startIptvServer();
  addXtreamAccount(iptv);
});
afterAll(async () => {
  await iptv?.close();
});

// Drives the application page as a user would. Each "E2E-SCREEN" line asks the test for a
// screenshot, which it takes within the pause after it.
const SCENE = (base: string) => String.raw`
${pageHelpers(2500)}
const pageDetail = () => {
  const player = document.querySelector('.player-overlay');
  const video = player?.querySelector('video');
  return player ? ' player: ' + player.innerText.slice(0, 300) + ' video: ' + JSON.stringify({ t: video?.currentTime, rs: video?.readyState, err: video?.error?.message }) : '';
};

await until('the welcome step', () => document.querySelector('.wizard-welcome'));
await press('Get Started');
[...document.querySelectorAll('.wizard-type-card')].find((c) => c.textContent.includes('Xtream Codes')).click();
await press('Next');
await until('the server field', () => document.querySelector('#wiz-server'));
type('#wiz-server', '${base}');
type('#wiz-username', '${USER}');
type('#wiz-password', '${PASSWORD}');
await press('Test Connection');
await until('the test result', () => document.querySelector('.wizard-test-results.all-ok'));
await screen('wizard');
await press('Next');
await press('Next');
await press('Open Guide');
await until('programmes', () => document.querySelectorAll('.epg-program-block').length > 0);
await wait(300);
const guide = {
  count: document.querySelector('.epg-channel-count').textContent,
  channels: [...document.querySelectorAll('.epg-channel-name')].map((n) => n.textContent),
  blocks: document.querySelectorAll('.epg-program-block').length,
};
await screen('guide');
document.querySelector('.epg-channel-item').click();
// The watch button is pressed with a real key from the X server: the web view lets media start
// only from a user's own gesture.
const watch = await until('the watch button', () => document.querySelector('.channel-info-panel .epg-detail-watch'));
watch.focus();
console.log('E2E-KEY Return');
const video = await until('the video', () => document.querySelector('.player-overlay video'));
await until('playback', () => video.currentTime > 0.5);
const t0 = video.currentTime;
await wait(4000);
const t1 = video.currentTime;
const paused = video.paused;
await screen('player');
console.log('E2E-KEY Escape');
await until('the guide after Escape', () => !document.querySelector('.player-overlay'), 20000);
return {
  guide,
  played: { t0, t1, paused },
  back: !!document.querySelector('.epg-wrapper'),
  stored: JSON.parse(localStorage.getItem('velmora-connections')).map((c) => [c.type, c.server]),
};
`;

describe('the application in the real shell', () => {
  test('first run through the wizard, the guide, a playing channel and Escape back', async () => {
    const outDir = join(repoRoot, 'tests', 'output');
    mkdirSync(outDir, { recursive: true });
    const shell = await startShell(SCENE(iptv.url), { page: 'app', windowManager: true, timeoutMs: 150_000 });
    const answered = new Set<string>();
    const pressed = new Set<string>();
    while (shell.child.exitCode === null && shell.child.signalCode === null) {
      const out = shell.stdout() + shell.stderr();
      for (const [, name] of out.matchAll(/E2E-SCREEN (\w+)/g)) {
        if (answered.has(name)) continue;
        answered.add(name);
        // The window's picture reaches the X server's frame buffer late under Xvfb; a pointer
        // move over the window makes it draw the current frame first.
        for (const y of [500, 520, 540]) {
          x(shell.display, 'xdotool', ['mousemove', '1700', String(y + answered.size)]);
          await sleep(400);
        }
        const win = x(shell.display, 'xdotool', ['search', '--onlyvisible', '--name', 'Velmora']).trim().split('\n')[0];
        x(shell.display, 'import', ['-window', win || 'root', join(outDir, `app-${name}.png`)]);
      }
      for (const [, key] of out.matchAll(/E2E-KEY (\w+)/g)) {
        if (pressed.has(key)) continue;
        pressed.add(key);
        const id = x(shell.display, 'xdotool', ['search', '--onlyvisible', '--name', 'Velmora']).trim().split('\n')[0];
        const said = [
          id,
          x(shell.display, 'xdotool', ['windowactivate', '--sync', id]),
          x(shell.display, 'xdotool', ['key', '--clearmodifiers', key]),
        ];
        expect(said[0], 'the window').not.toBe('');
      }
      await sleep(100);
    }
    const r = await shell.done;
    expect(scriptError(r), r.stdout.slice(-3000) + r.stderr.slice(-2000)).toBeUndefined();
    const result = r.result as {
      guide: { count: string; channels: string[]; blocks: number };
      played: { t0: number; t1: number; paused: boolean };
      back: boolean;
      stored: string[][];
    };
    expect(result.guide.count).toBe('3 channels');
    expect(result.guide.channels).toEqual(['Channel 1', 'Channel 2', 'Channel 3']);
    expect(result.guide.blocks).toBeGreaterThan(3);
    expect(result.played.t1).toBeGreaterThan(result.played.t0 + 2);
    expect(result.played.paused).toBe(false);
    expect(result.back).toBe(true);
    expect(result.stored).toEqual([['xtream', iptv.url]]);
    expect([...answered]).toEqual(['wizard', 'guide', 'player']);
  });
});
