// The catalogue in Chromium outside the shell: every request goes through the
// development proxy of the page's own server to the fixture IPTV server.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { IptvServer } from '../fixtures/iptv-server/server';
import type { AppServer } from './app-server';
import { type CatalogueEnv, startCatalogueEnv } from './lib/catalogue-env';
import { type ChromiumSession, collectConsole } from './lib/chromium';
import { fakeBridgeCalls, installFakeBridge } from './lib/fake-bridge';

let iptv: IptvServer;
let app: AppServer;
let browser: ChromiumSession;
let env: CatalogueEnv;

const USER = 'a b&c/';
const PASS = 'p@ss word';

beforeAll(async () => {
  env = await startCatalogueEnv();
  ({ iptv, app, browser } = env);
  iptv.addAccount({
    username: USER,
    password: PASS,
    categories: [{ category_id: '7', category_name: 'UK| NEWS' }],
    streams: [
      { stream_id: 101, num: 1, name: 'UK: BBC News HD', epg_channel_id: 'bbcnews.uk', category_id: '7' },
      { stream_id: 102, num: 2, name: 'UK: SKY NEWS FHD', category_id: '7' },
    ],
  });
  iptv.fault('/down/', { status: 503 });
});

afterAll(async () => {
  await env?.close();
});

async function cataloguePage(): Promise<{ page: Page; log: string[] }> {
  const page = await browser.newPage();
  const log = collectConsole(page);
  await page.goto(`${app.url}/catalogue.html`);
  await page.waitForFunction(() => document.title === 'catalogue ready');
  return { page, log };
}

describe('catalogue in the browser', () => {
  it('loads an Xtream account through a fallback and requests streams percent-encoded', async () => {
    const { page, log } = await cataloguePage();
    const base = iptv.url;
    const outcome = await page.evaluate(
      async ({ base, user, pass }) => {
        const c = (window as any).__catalogue;
        const progress: string[] = [];
        const connection = {
          id: 'c1',
          createdAt: 1,
          type: 'xtream',
          name: 'Xtream Provider',
          server: `${base}/down`,
          fallbackServers: [`${base}/up`],
          username: user,
          password: pass,
        };
        const result = await c.fetchChannels(connection, (m: string) => progress.push(m));
        const first = result.data.channels[0];
        const stream = await c.fetchUrl(first.streamUrl);
        return {
          progress,
          activeConnection: result.activeConnection,
          channels: result.data.channels.map((ch: any) => ({ ...ch, display: c.displayChannelName(ch.name) })),
          streamStatus: stream.status,
          streamText: await stream.text(),
        };
      },
      { base, user: USER, pass: PASS },
    );

    expect(outcome.progress).toEqual([
      'Authenticating...',
      'Trying primary server...',
      'Trying fallback 1 server...',
      'Connected via fallback 1 server',
      'Loading channels...',
      '2 channels loaded',
    ]);
    expect(outcome.activeConnection.server).toBe(`${base}/up`);
    expect(outcome.activeConnection.fallbackServers).toEqual([`${base}/down`]);
    expect(outcome.channels.map((c: { display: string; group: string }) => [c.display, c.group])).toEqual([
      ['BBC News', 'UK| NEWS'],
      ['SKY News', 'UK| NEWS'],
    ]);
    const encoded = '/up/live/a%20b%26c%2F/p%40ss%20word/101.m3u8';
    expect(outcome.channels[0].streamUrl).toBe(base + encoded);
    expect(outcome.streamStatus).toBe(200);
    expect(outcome.streamText).toMatch(/^#EXTM3U/);
    const raw = iptv.requests.map((r) => r.rawUrl);
    expect(raw).toContain('/up/player_api.php?username=a%20b%26c%2F&password=p%40ss%20word');
    expect(raw).toContain(encoded);
    expect(log.join('\n')).not.toContain(PASS);
  });

  it('sends every request as a GET of the proxy path, without the account user agent', async () => {
    const { page } = await cataloguePage();
    iptv.requests.length = 0;
    const seen: string[] = [];
    page.on('request', (r) => seen.push(`${r.method()} ${new URL(r.url()).pathname}`));
    const status = await page.evaluate(
      async ({ base, user, pass }) => (window as any).__catalogue.testXtreamServer(`${base}/up`, user, pass, 'Box/7'),
      { base: iptv.url, user: USER, pass: PASS },
    );
    expect(status.online).toBe(true);
    expect(seen).toEqual(['GET /api/proxy']);
    expect(iptv.requests[0].headers['user-agent']).not.toBe('Box/7');
  });

  it('shows server test failures without credentials', async () => {
    const { page } = await cataloguePage();
    const status = await page.evaluate(
      async ({ base }) => (window as any).__catalogue.testXtreamServer(`${base}/down`, 'alice', 'hunter2'),
      { base: iptv.url },
    );
    expect(status).toEqual({ online: false, error: 'HTTP 503' });
  });

  it('loads free channels from the catalogue and M3U playlists', async () => {
    iptv.setCountry('uk', '#EXTM3U\n#EXTINF:-1 group-title="News",BBC One\nhttp://x/1.m3u8\n');
    iptv.setPlaylist('home.m3u', '#EXTM3U x-tvg-url="http://g/e.xml"\r\n#EXTINF:-1 tvg-id="a",A\r\nhttp://x/a\r\n');
    const { page } = await cataloguePage();
    const outcome = await page.evaluate(
      async ({ base }) => {
        const c = (window as any).__catalogue;
        const free = await c.fetchFreeChannels(['gb'], undefined, { baseUrl: base });
        const m3u = await c.fetchChannels({
          id: 'm',
          createdAt: 0,
          type: 'm3u',
          name: 'M3U Playlist',
          playlistUrl: `${base}/playlists/home.m3u`,
        });
        return { free, m3u: m3u.activeConnection, count: m3u.data.channels.length };
      },
      { base: iptv.url },
    );
    expect(outcome.free).toEqual([
      { id: 'free-0', name: 'BBC One', group: 'United Kingdom: News', streamUrl: 'http://x/1.m3u8', number: 1 },
    ]);
    expect(outcome.m3u.epgUrl).toBe('http://g/e.xml');
    expect(outcome.count).toBe(1);
  });

  it('reaches the shell HTTP service when the bridge is present', async () => {
    const page = await browser.newPage();
    await installFakeBridge(page, {
      'plugin:http|fetch': () => {
        throw 'error sending request for url (http://h/player_api.php?username=alice&password=hunter2)';
      },
    });
    await page.goto(`${app.url}/catalogue.html`);
    await page.waitForFunction(() => document.title === 'catalogue ready');
    const outcome = await page.evaluate(async () => {
      const c = (window as any).__catalogue;
      return { inShell: c.isDesktopShell(), status: await c.testXtreamServer('http://h', 'alice', 'hunter2') };
    });
    expect(outcome.inShell).toBe(true);
    expect(outcome.status.online).toBe(false);
    expect(outcome.status.error).not.toMatch(/alice|hunter2/);
    // Whatever the page-side HTTP client sent, none of it went around the bridge.
    const calls = await fakeBridgeCalls(page);
    expect(calls.every((call) => call.cmd.startsWith('plugin:http|'))).toBe(true);
  });
});
