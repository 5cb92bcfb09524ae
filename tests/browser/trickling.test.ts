// The application in Chromium against servers that answer, but not as they should: a head and
// then a byte now and then, a body without end at full speed, an answer past its cap. The server
// test, the setup run and the start-up connect each end in their failure screen with a text that
// names the limit, and the request is given up (the server sees its connection closed). Two
// cases run with the real limits: a trickling account check and a free catalogue that never
// answers, whose load ends within its 2-minute bound.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  type AppEnv,
  button,
  nothingLeftOpen,
  openApp,
  PASSWORD,
  startAppEnv,
  USER,
  shot,
  toDetails,
} from './lib/app-env';

let env: AppEnv;

beforeAll(async () => {
  env = await startAppEnv();
});
afterAll(async () => {
  await env?.close();
});
afterEach(() => env.iptv.clearFaults());

// Short limits for the cases that are not about the real ones.
const LIMITS = {
  account: { lowSpeed: { bytes: 1024, windowMs: 1_500 }, maxBytes: 64 * 1024 },
  playlist: { lowSpeed: { bytes: 1024, windowMs: 1_500 } },
};
const TOO_SLOW = 'The server sent less than 1 KB in 1.5 seconds';

describe('answers that trickle or never end', () => {
  it('the server test shows a trickling server and one past its cap offline with the limit', async () => {
    env.iptv.fault('/trickle/', { trickleMs: 200 });
    env.iptv.fault('/endless/', { endless: true });
    const { page, log, close } = await openApp(env, undefined, { responseLimits: LIMITS });
    try {
      await toDetails(page, 'Xtream Codes');
      await page.fill('#wiz-server', `${env.iptv.url}/trickle`);
      await page.locator('.wizard-add-fallback').click();
      await page.fill('#wiz-fallback-0', `${env.iptv.url}/endless`);
      await page.fill('#wiz-username', USER);
      await page.fill('#wiz-password', PASSWORD);
      const started = Date.now();
      await button(page, 'Test Connection').click();
      await page
        .locator('.wizard-test-results.all-failed, .wizard-test-results.some-failed')
        .waitFor({ timeout: 10_000 });
      expect(Date.now() - started).toBeLessThan(6_000);
      await shot(page, 'trickling-server-test');
      expect(await page.locator('.wizard-test-row').allInnerTexts()).toEqual([
        expect.stringMatching(new RegExp(`^Primary\\s*${TOO_SLOW}$`)),
        expect.stringMatching(/^Fallback 1\s*The server's answer is larger than 64 KB$/),
      ]);
      await nothingLeftOpen(env.iptv);
      expect(log.filter((l) => l.includes(PASSWORD))).toEqual([]);
    } finally {
      await close();
    }
  });

  it('ends the setup run of an endless playlist at the real 128 MB cap, and of a trickling one at the floor', async () => {
    env.iptv.setPlaylist('endless.m3u', '#EXTINF:-1,Endless\nhttp://127.0.0.1:9/x.m3u8\n');
    env.iptv.fault('/playlists/endless.m3u', { endless: true });
    env.iptv.setPlaylist('trickle.m3u', '#EXTM3U\n#EXTINF:-1,Slow\nhttp://127.0.0.1:9/x.m3u8\n');
    env.iptv.fault('/playlists/trickle.m3u', { trickleMs: 200 });
    const { page, close } = await openApp(env, undefined, { responseLimits: { playlist: LIMITS.playlist } });
    try {
      const failed = page.locator('.wizard-loading', { hasText: 'Something went wrong' });
      const sent = env.iptv.pacedBytes();
      await toDetails(page, 'M3U Playlist');
      await page.fill('#wiz-playlist', `${env.iptv.url}/playlists/endless.m3u`);
      await button(page, 'Next').click();
      await button(page, 'Next').click();
      await failed.waitFor({ timeout: 60_000 });
      await shot(page, 'endless-setup-run');
      expect(await failed.locator('.wizard-error-text').innerText()).toBe("The server's answer is larger than 128 MB");
      await nothingLeftOpen(env.iptv);
      // What the server sent before it saw the connection close: the cap and what was on its way.
      expect(env.iptv.pacedBytes() - sent).toBeLessThan(400 * 1024 * 1024);

      await button(page, 'Go Back').click();
      await page.fill('#wiz-playlist', `${env.iptv.url}/playlists/trickle.m3u`);
      await button(page, 'Next').click();
      await button(page, 'Next').click();
      await failed.waitFor({ timeout: 10_000 });
      expect(await failed.locator('.wizard-error-text').innerText()).toBe(TOO_SLOW);
      expect(await button(page, 'Try Again').isEnabled()).toBe(true);
      await nothingLeftOpen(env.iptv);
    } finally {
      await close();
    }
  });

  it('a saved account whose check trickles a byte every 10 s ends its start-up connect at the real floor', async () => {
    env.iptv.fault('/slow/', { trickleMs: 10_000 });
    const seed = {
      'velmora-connections': JSON.stringify([
        {
          id: 'slow',
          createdAt: 1,
          type: 'xtream',
          name: 'Slow',
          server: `${env.iptv.url}/slow`,
          username: USER,
          password: PASSWORD,
        },
      ]),
      'velmora-active-connection': 'slow',
    };
    const started = Date.now();
    const { page, close } = await openApp(env, seed);
    try {
      const failure = page.locator('.wizard-connect-error');
      await failure.waitFor({ timeout: 45_000 });
      const took = Date.now() - started;
      expect(took).toBeGreaterThan(29_000);
      expect(took).toBeLessThan(40_000);
      await shot(page, 'trickling-start-up');
      expect(await failure.locator('.wizard-error-text').innerText()).toBe(
        'All 1 servers failed. Last error: The server sent less than 1 KB in 30 seconds',
      );
      await nothingLeftOpen(env.iptv);
    } finally {
      await close();
    }
  });

  it('a saved free connection whose catalogue never answers ends on the failed-connect screen within 2 minutes', async () => {
    env.iptv.fault('/countries/', { hold: true });
    const seed = {
      'velmora-connections': JSON.stringify([
        { id: 'free', createdAt: 1, type: 'free', name: 'Free Channels', countries: ['us', 'gb', 'de', 'fr', 'es'] },
      ]),
      'velmora-active-connection': 'free',
    };
    const started = Date.now();
    const { page, log, close } = await openApp(env, seed);
    try {
      const failure = page.locator('.wizard-connect-error');
      await failure.waitFor({ timeout: 125_000 });
      expect(Date.now() - started).toBeLessThan(120_000);
      await shot(page, 'silent-catalogue-start-up');
      expect(await failure.locator('.wizard-error-text').innerText()).toBe(
        'Could not load free channels for US, GB, DE, FR, ES: No answer from the server within 60 seconds',
      );
      expect(log.some((l) => l.includes('Gave up fetching GB, DE, FR, ES playlists'))).toBe(true);
      await nothingLeftOpen(env.iptv);
    } finally {
      await close();
    }
  }, 150_000);
});
