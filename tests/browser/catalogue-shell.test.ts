// The HTTP layer and the catalogue inside a (fake) shell: requests leave through the
// bridge's HTTP service commands, with the default user agent and the limits.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { IptvServer } from '../fixtures/iptv-server/server';
import type { AppServer } from './app-server';
import { type CatalogueEnv, startCatalogueEnv } from './lib/catalogue-env';
import type { ChromiumSession } from './lib/chromium';
import { type FakeBridgeCall, fakeBridgeCalls, fakeHttpService, installFakeBridge } from './lib/fake-bridge';

let iptv: IptvServer;
let app: AppServer;
let browser: ChromiumSession;
let env: CatalogueEnv;

beforeAll(async () => {
  env = await startCatalogueEnv();
  ({ iptv, app, browser } = env);
});

afterAll(async () => {
  await env?.close();
});

async function shellPage(): Promise<Page> {
  const page = await browser.newPage();
  await installFakeBridge(page, fakeHttpService);
  await page.goto(`${app.url}/catalogue.html`);
  await page.waitForFunction(() => document.title === 'catalogue ready');
  return page;
}

const configs = (calls: FakeBridgeCall[]) =>
  calls.filter((c) => c.cmd === 'plugin:http|fetch').map((c) => (c.args as { clientConfig: any }).clientConfig);

describe('HTTP layer inside the shell', () => {
  it.each([
    ['no headers', undefined, [['user-agent', 'Velmora']]],
    [
      'an upper-case user agent',
      { 'USER-AGENT': 'Box/1', Accept: 'x/y' },
      [
        ['accept', 'x/y'],
        ['user-agent', 'Box/1'],
      ],
    ],
  ])('sends %s with lower-case names and the limits', async (_name, headers, expected) => {
    const page = await shellPage();
    const text = await page.evaluate(
      async ({ url, headers }) =>
        (await (window as any).__catalogue.fetchUrl(url, headers ? { headers } : undefined)).text(),
      { url: `${iptv.url}/echo`, headers },
    );
    expect(JSON.parse(text).url).toBe('/echo');
    const [config] = configs(await fakeBridgeCalls(page));
    expect(config).toMatchObject({
      method: 'GET',
      url: `${iptv.url}/echo`,
      maxRedirections: 10,
      connectTimeout: 15000,
    });
    expect(config.headers).toEqual(expected);
  });

  it('gives a 204 answer without a body', async () => {
    iptv.fault('/empty', { status: 204 });
    const page = await shellPage();
    const outcome = await page.evaluate(async (url) => {
      const res = await (window as any).__catalogue.shellFetch(url);
      return { status: res.status, body: res.body === null, text: await res.text() };
    }, `${iptv.url}/empty`);
    expect(outcome).toEqual({ status: 204, body: true, text: '' });
  });

  it('sends nothing for a signal aborted before the call', async () => {
    const page = await shellPage();
    const failure = await page.evaluate(async (url) => {
      const controller = new AbortController();
      controller.abort();
      return (window as any).__catalogue.shellFetch(url, { signal: controller.signal }).then(
        () => 'resolved',
        (e: unknown) => (e instanceof Error ? e.message : String(e)),
      );
    }, `${iptv.url}/echo`);
    expect(failure).toBe('Request cancelled');
    expect((await fakeBridgeCalls(page)).filter((c) => c.cmd.startsWith('plugin:http|'))).toEqual([]);
  });

  it('loads an Xtream account through a fallback with its own user agent', async () => {
    iptv.addAccount({ username: 'a b&c/', password: 'pw', streams: [{ stream_id: 5, name: 'X', num: 1 }] });
    iptv.fault('/off/', { status: 500 });
    const page = await shellPage();
    const base = iptv.url;
    const outcome = await page.evaluate(async (base) => {
      const progress: string[] = [];
      const result = await (window as any).__catalogue.fetchChannels(
        {
          id: 'x',
          createdAt: 0,
          type: 'xtream',
          name: 'Mine',
          server: `${base}/off`,
          fallbackServers: [`${base}/on`],
          username: 'a b&c/',
          password: 'pw',
          userAgent: 'Box/3',
        },
        (m: string) => progress.push(m),
      );
      return { progress, server: result.activeConnection.server, url: result.data.channels[0].streamUrl };
    }, base);
    expect(outcome.progress).toContain('Trying fallback 1 server...');
    expect(outcome.progress).toContain('Connected via fallback 1 server');
    expect(outcome.server).toBe(`${base}/on`);
    expect(outcome.url).toBe(`${base}/on/live/a%20b%26c%2F/pw/5.m3u8`);
    const sent = configs(await fakeBridgeCalls(page));
    expect(sent.map((c) => c.headers)).toEqual(sent.map(() => [['user-agent', 'Box/3']]));
    expect(sent[0].url).toBe(`${base}/off/player_api.php?username=a%20b%26c%2F&password=pw`);
  });
});
