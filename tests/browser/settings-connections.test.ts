// The settings page's Accounts and Connection tabs in Chromium: the app root's actions are
// recorded by the test page; server tests go through a fake shell HTTP service, the
// development proxy and the fixture IPTV server.
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { fakeBridgeCalls, fakeHttpService, installFakeBridge } from './lib/fake-bridge';
import { useTestPages } from './lib/test-pages';

const SHOTS = process.env.VELMORA_SCREENSHOTS ?? path.join('/tmp', 'velmora-settings-shots');

const env = useTestPages(['settings']);
let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startIptvServer();
  iptv.addAccount({ username: 'u', password: 'p w' });
  iptv.fault('/down/', { status: 503 });
  // Slow enough that rows can be moved while its test runs.
  iptv.fault('/spare/', { delayMs: 500 });
  // Slow enough to look at the rows between two tests of a "Test All" run.
  iptv.fault('/slow/', { delayMs: 1500 });
});

afterAll(async () => {
  await iptv?.close();
});

interface Seed {
  connections: Record<string, unknown>[];
  active: string | null;
}

async function settingsPage(seed: Seed): Promise<Page> {
  const page = await env.browser.newPage();
  await installFakeBridge(page, fakeHttpService);
  await page.goto(`${env.app.url}/settings.html`);
  await page.waitForFunction(() => document.title === 'settings ready');
  await page.evaluate((s) => {
    localStorage.clear();
    localStorage.setItem('velmora-connections', JSON.stringify(s.connections));
    if (s.active) localStorage.setItem('velmora-active-connection', s.active);
  }, seed);
  return page;
}

const mount = (page: Page, options: { defaultTab?: string; actions?: boolean } = {}) =>
  page.evaluate((o) => (window as any).__settings.mount(o), options);
const calls = (page: Page) => page.evaluate(() => (window as any).__settings.calls as unknown[][]);
const stored = (page: Page) =>
  page.evaluate(() => ({
    connections: JSON.parse(localStorage.getItem('velmora-connections')!),
    active: localStorage.getItem('velmora-active-connection'),
  }));
const row = (page: Page, id: string) => page.locator(`.account-item[data-connection-id="${id}"]`);

const xtream = (base: string) => ({
  id: 'x1',
  createdAt: 1,
  type: 'xtream',
  name: 'Xtream Provider',
  server: `${base}/down`,
  fallbackServers: [`${base}/up/`],
  username: 'u',
  password: 'p w',
});
const m3u = {
  id: 'm1',
  createdAt: 2,
  type: 'm3u',
  name: 'Home',
  playlistUrl: 'http://pl.example/get.php?username=alice&password=secret&type=m3u',
  epgUrl: 'http://alice:secret@epg.example/guide.xml',
};
const free = { id: 'f1', createdAt: 3, type: 'free', name: 'Free Channels', countries: ['gb', 'de'] };

describe('accounts tab', () => {
  it('lists every connection with its badges, and renames one without changing the active connection', async () => {
    const page = await settingsPage({ connections: [xtream(iptv.url), m3u, free], active: 'm1' });
    await mount(page, { defaultTab: 'accounts' });
    expect(await page.locator('.account-item-name').allInnerTexts()).toEqual(['127.0.0.1', 'Home', 'Free - GB, DE']);
    expect(await page.locator('.account-type-badge').allInnerTexts()).toEqual(['Xtream', 'M3U', 'Free']);
    expect(await row(page, 'm1').locator('.account-active-badge').count()).toBe(1);
    expect(await row(page, 'm1').locator('button:has-text("Switch")').count()).toBe(0);
    await page.screenshot({ path: path.join(SHOTS, 'accounts.png') });

    await row(page, 'x1').locator('.account-item-name').click();
    const input = row(page, 'x1').locator('.account-name-input');
    expect(await input.inputValue()).toBe('Xtream Provider');
    expect(await input.evaluate((el) => el === document.activeElement)).toBe(true);
    await input.fill('  Sports box ');
    await input.press('Enter');
    const after = await stored(page);
    expect(after.connections.map((c: { name: string }) => c.name)).toEqual(['Sports box', 'Home', 'Free Channels']);
    // The connection in use stays the active one, now and at the next start.
    expect(after.active).toBe('m1');
    expect(await row(page, 'm1').locator('.account-active-badge').count()).toBe(1);
    expect(await row(page, 'x1').locator('button:has-text("Switch")').count()).toBe(1);
    expect(await row(page, 'x1').locator('.account-item-name').innerText()).toBe('Sports box');

    // An empty or unchanged name saves nothing.
    const before = await stored(page);
    for (const text of ['   ', 'Home']) {
      await row(page, 'm1').locator('.account-item-name').click();
      await row(page, 'm1').locator('.account-name-input').fill(text);
      await row(page, 'm1').locator('.account-name-input').press('Enter');
    }
    expect(await stored(page)).toEqual(before);
    await page.close();
  });

  it('cancels a rename with Escape and keeps the page open; the next Escape closes it', async () => {
    const page = await settingsPage({ connections: [m3u], active: 'm1' });
    await mount(page, { defaultTab: 'accounts' });
    await row(page, 'm1').locator('.account-item-name').click();
    await row(page, 'm1').locator('.account-name-input').fill('Changed');
    await page.keyboard.press('Escape');
    expect(await page.locator('.account-name-input').count()).toBe(0);
    expect(await row(page, 'm1').locator('.account-item-name').innerText()).toBe('Home');
    expect((await stored(page)).connections[0].name).toBe('Home');
    expect(await calls(page)).toEqual([]);
    await page.keyboard.press('Escape');
    expect(await calls(page)).toEqual([['close']]);
    await page.close();
  });

  it.each<[string, (page: Page) => Promise<void>, unknown[][]]>([
    ['Switch', (p) => row(p, 'f1').locator('button:has-text("Switch")').click(), [['switch', 'f1'], ['close']]],
    [
      'a confirmed Remove',
      async (p) => {
        await row(p, 'm1').locator('button:has-text("Remove")').click();
        await row(p, 'm1').locator('button:has-text("Confirm")').click();
      },
      [['remove', 'm1'], ['close']],
    ],
    ['+ Add Connection', (p) => p.click('text=+ Add Connection'), [['add'], ['close']]],
  ])('%s calls the app root, then closes the page', async (_what, act, expected) => {
    const page = await settingsPage({ connections: [m3u, free], active: 'm1' });
    await mount(page, { defaultTab: 'accounts' });
    await act(page);
    expect(await calls(page)).toEqual(expected);
    await page.close();
  });

  it('asks one row at a time, and offers no Switch or Add without the app root actions', async () => {
    const page = await settingsPage({ connections: [m3u, free], active: 'm1' });
    await mount(page, { defaultTab: 'accounts' });
    await row(page, 'm1').locator('button:has-text("Remove")').click();
    await row(page, 'f1').locator('button:has-text("Remove")').click();
    expect(await page.locator('button:has-text("Confirm")').count()).toBe(1);
    expect(await row(page, 'f1').locator('button:has-text("Confirm")').count()).toBe(1);
    await row(page, 'f1').locator('button:has-text("Cancel")').click();
    expect(await page.locator('button:has-text("Confirm")').count()).toBe(0);
    await page.evaluate(() => (window as any).__settings.unmount());
    await mount(page, { defaultTab: 'accounts', actions: false });
    expect(await page.locator('button:has-text("Switch"), button:has-text("+ Add Connection")').count()).toBe(0);
    await row(page, 'f1').locator('button:has-text("Remove")').click();
    await row(page, 'f1').locator('button:has-text("Confirm")').click();
    expect(await calls(page)).toEqual([['close']]);
    await page.close();
  });
});

describe('connection tab', () => {
  it.each<[string, Seed, string]>([
    ['no connection', { connections: [], active: null }, 'Connection\nNo provider connected.'],
    [
      'an M3U playlist, its URLs redacted',
      { connections: [m3u], active: 'm1' },
      'Connection\nConnected via M3U Playlist.\nPlaylist URL http://pl.example/get.php?username=***&password=***&type=m3u\nEPG URL http://***@epg.example/guide.xml',
    ],
    [
      'free channels',
      { connections: [free], active: 'f1' },
      'Connection\nConnected via Free Channels.\nCountries GB, DE',
    ],
  ])('describes %s', async (_what, seed, text) => {
    const page = await settingsPage(seed);
    await mount(page, { defaultTab: 'servers' });
    const shown = (await page.locator('.settings-tab').innerText()).split('\n').filter((l) => l.trim() !== '');
    expect(shown.join('\n')).toBe(text);
    expect(await page.locator('.server-list').count()).toBe(0);
    await page.close();
  });

  it('edits, saves and tests the server list of the account that was active at opening', async () => {
    const page = await settingsPage({ connections: [xtream(iptv.url), m3u], active: 'x1' });
    await mount(page, { defaultTab: 'servers' });
    const urls = () => page.locator('.server-url').allInnerTexts();
    expect(await urls()).toEqual([`${iptv.url}/down`, `${iptv.url}/up`]);
    expect(await page.locator('.server-item').first().locator('.server-badge').innerText()).toBe('Primary');

    await page.fill('.server-add-input >> nth=0', `${iptv.url}/up/player_api.php`);
    await page.click('button:has-text("Add")');
    expect(await urls()).toHaveLength(2);
    await page.fill('.server-add-input >> nth=0', `${iptv.url}/spare`);
    await page.keyboard.press('Enter');
    await page.locator('.server-item').nth(1).locator('button[title="Move up"]').click();
    let record = (await stored(page)).connections[0];
    expect([record.server, record.fallbackServers]).toEqual([
      `${iptv.url}/up`,
      [`${iptv.url}/down`, `${iptv.url}/spare`],
    ]);

    await page.fill('#settings-user-agent', 'Box/2 ');
    await page.click('button:has-text("Test All")');
    await page.locator('.server-status-dot.testing').first().waitFor();
    expect(await page.locator('button:has-text("Test All")').isDisabled()).toBe(true);
    // The row moves while the test runs: its result must stay with its server.
    await page.locator('.server-item').nth(2).locator('button[title="Move up"]').click();
    await page.waitForFunction(() => document.querySelectorAll('.server-status-dot.testing').length === 0);
    const results = await page
      .locator('.server-item')
      .evaluateAll((items) =>
        items.map((el) => [
          el.querySelector('.server-url')!.textContent,
          el.querySelector('.server-status-dot')!.className.replace('server-status-dot', '').trim(),
          (el.querySelector('.server-latency')?.textContent ?? '').replace(/^\d+ms$/, 'Nms'),
          el.querySelector('.server-error-text')?.textContent ?? '',
        ]),
      );
    expect(results).toEqual([
      [`${iptv.url}/up`, 'online', 'Nms', ''],
      [`${iptv.url}/spare`, 'online', 'Nms', ''],
      [`${iptv.url}/down`, 'offline', '', 'HTTP 503'],
    ]);
    // The typed, not yet saved, user agent goes on each test request (to the shell's HTTP service).
    const fetches = (await fakeBridgeCalls(page)).filter((c) => c.cmd === 'plugin:http|fetch');
    const agents = fetches.map((c) => {
      const headers = (c.args as { clientConfig: { headers: [string, string][] } }).clientConfig.headers;
      return headers.find(([name]) => name.toLowerCase() === 'user-agent')?.[1];
    });
    expect(agents).toEqual(['Box/2', 'Box/2', 'Box/2']);
    await page.screenshot({ path: path.join(SHOTS, 'connection.png') });

    // Leaving the field saves the user agent; test results are never saved. The active id stays.
    await page.locator('#settings-user-agent').blur();
    record = (await stored(page)).connections[0];
    expect(record).toEqual({
      ...xtream(iptv.url),
      server: `${iptv.url}/up`,
      fallbackServers: [`${iptv.url}/spare`, `${iptv.url}/down`],
      userAgent: 'Box/2',
    });
    await page.locator('.server-item').first().locator('button[title="Remove server"]').click();
    await page.locator('.server-item').first().locator('button[title="Remove server"]').click();
    expect(await page.locator('button[title="Remove server"]').isDisabled()).toBe(true);
    expect(await page.locator('button:has-text("Test All")').count()).toBe(0);
    record = (await stored(page)).connections[0];
    expect([record.server, record.fallbackServers]).toEqual([`${iptv.url}/down`, undefined]);
    expect((await stored(page)).active).toBe('x1');
    await page.close();
  });

  it('starts no single test while "Test All" runs, also on rows already tested', async () => {
    const page = await settingsPage({
      connections: [{ ...xtream(iptv.url), server: `${iptv.url}/up`, fallbackServers: [`${iptv.url}/slow`] }],
      active: 'x1',
    });
    await mount(page, { defaultTab: 'servers' });
    const testButtons = () =>
      page
        .locator('button[title="Test server"]')
        .evaluateAll((els) => els.map((b) => [b.textContent, (b as HTMLButtonElement).disabled]));
    await page.click('button:has-text("Test All")');
    await page.locator('.server-item').first().locator('.server-status-dot.online').waitFor();
    expect(await page.locator('.server-item').nth(1).locator('.server-status-dot.testing').count()).toBe(1);
    expect(await testButtons()).toEqual([
      ['Test', true],
      ['...', true],
    ]);
    await page.locator('.server-item').nth(1).locator('.server-status-dot.online').waitFor();
    expect(await testButtons()).toEqual([
      ['Test', false],
      ['Test', false],
    ]);
    const fetches = (await fakeBridgeCalls(page)).filter((c) => c.cmd === 'plugin:http|fetch');
    expect(fetches).toHaveLength(2);
    await page.close();
  });

  it('keeps showing the connection it opened with after a rename on the Accounts tab', async () => {
    const page = await settingsPage({ connections: [xtream(iptv.url), m3u], active: 'm1' });
    await mount(page, { defaultTab: 'accounts' });
    await row(page, 'x1').locator('.account-item-name').click();
    await row(page, 'x1').locator('.account-name-input').fill('Renamed');
    await row(page, 'x1').locator('.account-name-input').press('Enter');
    await page.click('.settings-sidebar-item[data-tab="servers"]');
    expect(await page.locator('.settings-tab').innerText()).toContain('Connected via M3U Playlist.');
    await page.close();
  });
});
