// A guide server that trickles one byte every 50 s, in the real shell with the real limits. The
// setup run's guide fails at the body's floor (under 1 KB in 30 s), whichever reader has the
// body (the cutting worker reads it from the shell's socket), and the run goes on to its done
// step; the fixture then sees the guide's connection closed. At the next start the connect's
// guide load fails the same way and the status line says so. Screenshots go to tests/output/.
import { rmSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { addXtreamAccount, PASSWORD, USER } from '../browser/lib/app-env';
import { followShell } from './follow-screens';
import { homeEnv, scriptError, startShell } from './harness';
import { pageHelpers } from './page-helpers';
import { WIZARD_STEPS } from './wizard-steps';

let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startIptvServer();
  addXtreamAccount(iptv);
  iptv.fault('/xmltv.php', { trickleMs: 50_000 });
});
afterAll(async () => {
  await iptv?.close();
});

const FLOOR_TEXT = 'The server sent less than 1 KB in 30 seconds';

const SETUP_SCENE = (base: string) => String.raw`
${pageHelpers(1500)}
${WIZARD_STEPS}
await typeXtreamDetails('${base}', null, '${USER}', '${PASSWORD}');
await press('Test Connection');
await until('the test result', () => document.querySelector('.wizard-test-results.all-ok'));
await press('Next');
await press('Next');
const runStarted = performance.now();
await until('the guide download', () => document.body.innerText.includes('Downloading EPG data...'), 20000);
const done = await until('the done step', () => document.querySelector('.wizard-done'), 60000);
const doneMs = performance.now() - runStarted;
const text = done.innerText.replace(/\s+/g, ' ').trim();
await screen('done');
await press('Open Guide');
await until('the guide screen', () => !document.querySelector('.wizard-done'));
await wait(500);
return { doneMs, text };
`;

// The connect begins as the page loads, with the real limits; the status line's texts are
// recorded as they reach the screen.
const START_UP_SCENE = String.raw`
${pageHelpers(1500)}
const seen = [];
const look = () => {
  const text = document.querySelector('.epg-status')?.textContent ?? null;
  if (seen[seen.length - 1] !== text) seen.push(text);
};
new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
look();
await until('the failure text', () => seen.some((t) => t?.startsWith('EPG load failed')), 60000);
const at = performance.now();
await screen('later_start');
return { seen: seen.filter((t) => t !== null), at };
`;

describe('a guide that trickles a byte every 50 s, in the real shell', () => {
  test('the setup run reaches its done step at the floor, and a later start shows the failure', async () => {
    const first = await startShell(SETUP_SCENE(iptv.url), {
      page: 'app',
      keepHome: true,
      windowManager: true,
      timeoutMs: 120_000,
    });
    const home = first.home;
    try {
      const open = await followShell(first, iptv, 'guide-trickle');
      const r = await first.done;
      expect(scriptError(r), r.stdout.slice(-3000) + r.stderr.slice(-2000)).toBeUndefined();
      const setup = r.result as { doneMs: number; text: string };
      expect(setup.text).toContain("You're all set!");
      // The floor's first window after the first byte, and the run's steps around it.
      expect(setup.doneMs).toBeGreaterThan(25_000);
      expect(setup.doneMs).toBeLessThan(45_000);
      // The guide's request was withdrawn in the shell: its connection is closed.
      expect(open).toEqual({ done: 0 });
      expect(r.stdout + r.stderr).toContain(FLOOR_TEXT);

      const later = await startShell(START_UP_SCENE, {
        page: 'app',
        env: homeEnv(home),
        windowManager: true,
        timeoutMs: 120_000,
      });
      const openLater = await followShell(later, iptv, 'guide-trickle');
      const l = await later.done;
      expect(scriptError(l), l.stdout.slice(-3000) + l.stderr.slice(-2000)).toBeUndefined();
      const shown = l.result as { seen: string[]; at: number };
      expect(shown.seen).toContain('Downloading EPG data...');
      expect(shown.seen.at(-1)).toBe('EPG load failed: ' + FLOOR_TEXT);
      expect(shown.at).toBeLessThan(50_000);
      expect(openLater).toEqual({ later_start: 0 });
      expect(l.stdout + l.stderr).not.toContain(PASSWORD);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
