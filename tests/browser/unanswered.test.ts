// The application in Chromium against a server that accepts the connection and never answers:
// the server test, the setup run and the start-up connect each end in their failure screen
// once the (shortened) response limit passes, and the request is given up, not left open.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  type AppEnv,
  m3uPlaylist,
  button,
  nothingLeftOpen,
  openApp,
  PASSWORD,
  silentAndBackupConnections,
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

const LIMITS = {
  account: { headersMs: 1_500 },
  categories: { headersMs: 1_500, bodyIdleMs: 1_500 },
  streams: { headersMs: 1_500, bodyIdleMs: 1_500 },
  playlist: { headersMs: 1_500, bodyIdleMs: 1_500 },
  country: { headersMs: 1_500, bodyIdleMs: 1_500 },
  guide: { headersMs: 1_500 },
};
const NO_ANSWER = 'No answer from the server within 1.5 seconds';

describe('a server that never answers', () => {
  it('shows offline in the server test with the limit, and a fallback that answers still lets the user on', async () => {
    const { page, log, close } = await openApp(env, undefined, { responseLimits: LIMITS });
    try {
      await toDetails(page, 'Xtream Codes');
      await page.fill('#wiz-server', env.iptv.silentUrl);
      await page.locator('.wizard-add-fallback').click();
      await page.fill('#wiz-fallback-0', env.iptv.url);
      await page.fill('#wiz-username', USER);
      await page.fill('#wiz-password', PASSWORD);
      await button(page, 'Test Connection').click();
      await button(page, 'Testing...').waitFor();
      await page.locator('.wizard-test-results.some-failed').waitFor({ timeout: 10_000 });
      await shot(page, 'unanswered-server-test');
      expect(await page.locator('.wizard-test-row').allInnerTexts()).toEqual([
        expect.stringMatching(new RegExp(`^Primary\\s*${NO_ANSWER}$`)),
        expect.stringMatching(/^Fallback 1\s*\d+ms$/),
      ]);
      expect(await button(page, 'Next').isEnabled()).toBe(true);
      expect(await button(page, 'Back').isEnabled()).toBe(true);
      await nothingLeftOpen(env.iptv);
      expect(log.filter((l) => l.includes(PASSWORD))).toEqual([]);
    } finally {
      await close();
    }
  });

  it('ends the setup run in "Something went wrong" with the limit; Try Again runs again', async () => {
    const { page, close } = await openApp(env, undefined, { responseLimits: LIMITS });
    try {
      await toDetails(page, 'M3U Playlist');
      await page.fill('#wiz-playlist', `${env.iptv.silentUrl}/playlists/list.m3u`);
      await button(page, 'Next').click();
      await button(page, 'Next').click();
      await page.locator('.wizard-spinner').waitFor();
      const failed = page.locator('.wizard-loading', { hasText: 'Something went wrong' });
      await failed.waitFor({ timeout: 10_000 });
      await shot(page, 'unanswered-setup-run');
      expect(await failed.locator('.wizard-error-text').innerText()).toBe(NO_ANSWER);
      expect(await button(page, 'Go Back').isEnabled()).toBe(true);
      await nothingLeftOpen(env.iptv);
      await button(page, 'Try Again').click();
      await page.locator('.wizard-spinner').waitFor();
      await failed.waitFor({ timeout: 10_000 });
      await button(page, 'Go Back').click();
      await page.fill('#wiz-playlist', `${env.iptv.url}/playlists/list.m3u`);
      await button(page, 'Next').click();
      await button(page, 'Next').click();
      await button(page, 'Open Guide').waitFor({ timeout: 30_000 });
    } finally {
      await close();
    }
  });

  it('a guide server that never answers costs the setup run only its guide', async () => {
    env.iptv.setPlaylist('silent-guide.m3u', m3uPlaylist(env.iptv.url, `${env.iptv.silentUrl}/guides/m3u.xml`));
    const { page, log, close } = await openApp(env, undefined, { responseLimits: LIMITS });
    try {
      await toDetails(page, 'M3U Playlist');
      await page.fill('#wiz-playlist', `${env.iptv.url}/playlists/silent-guide.m3u`);
      await button(page, 'Next').click();
      await button(page, 'Next').click();
      await button(page, 'Open Guide').waitFor({ timeout: 15_000 });
      expect(await page.locator('.wizard-done').innerText()).toContain('2 channels loaded from M3U Playlist');
      expect(log.some((l) => l.includes('EPG fetch during onboarding failed:') && l.includes(NO_ANSWER))).toBe(true);
      await nothingLeftOpen(env.iptv);
    } finally {
      await close();
    }
  });

  it('a saved connection whose server went silent ends its start-up connect on the failed-connect screen, which reaches the other saved connections', async () => {
    const [dead, backup] = silentAndBackupConnections(env.iptv);
    const seed = {
      'velmora-connections': JSON.stringify([dead, backup]),
      'velmora-active-connection': 'dead',
    };
    const { page, log, close } = await openApp(env, seed, { responseLimits: LIMITS });
    try {
      const failure = page.locator('.wizard-connect-error');
      await failure.waitFor({ timeout: 10_000 });
      await shot(page, 'unanswered-start-up');
      expect(await failure.locator('.wizard-error-text').innerText()).toBe(
        `All 1 servers failed. Last error: ${NO_ANSWER}`,
      );
      expect(await failure.getByRole('button').allInnerTexts()).toEqual(['Try Again', 'Backup Playlist']);
      expect(log.some((l) => l.includes('Connection failed:'))).toBe(true);
      await nothingLeftOpen(env.iptv);
      await failure.getByRole('button', { name: 'Backup Playlist' }).click();
      await page.locator('.epg-channel-item', { hasText: 'M3u 1' }).waitFor();
      expect(await page.evaluate(() => localStorage.getItem('velmora-active-connection'))).toBe('backup');
      expect(log.filter((l) => l.includes(PASSWORD))).toEqual([]);
    } finally {
      await close();
    }
  });
});
