// A channel's live stream URL from an Xtream Codes load plays in Chromium with
// hls.js, everything read through the development proxy from the fixture server.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { IptvServer } from '../fixtures/iptv-server/server';
import type { AppServer } from './app-server';
import { type CatalogueEnv, startCatalogueEnv } from './lib/catalogue-env';
import { type ChromiumSession, collectConsole } from './lib/chromium';

let iptv: IptvServer;
let app: AppServer;
let browser: ChromiumSession;
let env: CatalogueEnv;

beforeAll(async () => {
  env = await startCatalogueEnv({ args: ['--autoplay-policy=no-user-gesture-required'] });
  ({ iptv, app, browser } = env);
});

afterAll(async () => {
  await env?.close();
});

it('plays the live stream of a loaded channel', async () => {
  iptv.addAccount({ username: 'a b&c/', password: 'pw', streams: [{ stream_id: 9, name: 'UK: Nine HD', num: 9 }] });
  const page = await browser.newPage();
  const log = collectConsole(page);
  await page.goto(`${app.url}/catalogue.html`);
  await page.waitForFunction(() => document.title === 'catalogue ready');
  const streamUrl = await page.evaluate(async (base) => {
    const result = await (window as any).__catalogue.fetchChannels({
      id: 'x',
      createdAt: 0,
      type: 'xtream',
      name: 'Xtream Provider',
      server: base,
      username: 'a b&c/',
      password: 'pw',
    });
    return result.data.channels[0].streamUrl as string;
  }, iptv.url);
  expect(streamUrl).toBe(`${iptv.url}/live/a%20b%26c%2F/pw/9.m3u8`);

  await page.goto(`${app.url}/stream.html`);
  await page.waitForFunction(() => document.title === 'stream ready');
  const outcome = await page.evaluate((url) => (window as any).__stream.play(url), streamUrl);
  expect(
    outcome.errors.filter((e: string) => e.startsWith('fatal')),
    log.join('\n'),
  ).toEqual([]);
  expect(outcome.currentTime).toBeGreaterThan(2);
  expect(iptv.requests.some((r) => r.pathname.startsWith('/hls/live/seg'))).toBe(true);
});
