// The app root's error boundary in Chromium: a component that throws, at its first render or
// later, leaves a recovery screen instead of a blank window, and the error is logged redacted.
import { describe, expect, it } from 'vitest';
import { collectConsole } from './lib/chromium';
import { useTestPages } from './lib/test-pages';

const env = useTestPages(['boundary']);

describe('error boundary at the app root', () => {
  it.each([
    ['at its first render', '?at=mount'],
    ['after a click', ''],
  ])('a component that throws %s leaves the recovery screen; Reload reloads', async (_when, query) => {
    const page = await env.browser.newPage();
    const log = collectConsole(page);
    try {
      await page.goto(`${env.app.url}/boundary.html${query}`);
      if (!query) await page.getByRole('button', { name: 'Break' }).click();
      const screen = page.locator('.app-error-screen');
      await screen.waitFor();
      const dir = process.env.VELMORA_SCREENSHOTS;
      if (dir) await page.screenshot({ path: `${dir}/error-boundary.png` });
      expect(await screen.locator('h1').innerText()).toBe('Velmora');
      expect(await screen.locator('h2').innerText()).toBe('Something went wrong');
      const message = await screen.locator('.wizard-error-text').innerText();
      expect(message).toContain('Cannot read title of http://tv.example/player_api.php');
      expect(message).not.toContain('pa55word');
      expect(log.some((l) => l.includes('Render failed:'))).toBe(true);
      expect(log.filter((l) => l.includes('pa55word'))).toEqual([]);

      const reloaded = page.waitForEvent('load');
      await page.getByRole('button', { name: 'Reload' }).click();
      await reloaded;
      expect(await page.evaluate(() => performance.getEntriesByType('navigation')[0].toJSON().type)).toBe('reload');
    } finally {
      await page.close();
    }
  });

  it.each([
    ['another saved connection', 'Other', { kind: 'connect', id: 'b' }],
    ['the wizard', 'Set Up a Connection', { kind: 'wizard' }],
  ])(
    'the recovery screen starts the app afresh with %s, even with storage refusing writes',
    async (_what, name, start) => {
      const page = await env.browser.newPage();
      try {
        await page.addInitScript(() => {
          localStorage.setItem(
            'velmora-connections',
            JSON.stringify([
              { id: 'a', createdAt: 1, type: 'm3u', name: 'Broken', playlistUrl: 'http://a/list.m3u' },
              { id: 'b', createdAt: 2, type: 'm3u', name: 'Other', playlistUrl: 'http://b/list.m3u' },
            ]),
          );
          Storage.prototype.setItem = () => {
            throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
          };
        });
        await page.goto(`${env.app.url}/boundary.html?at=mount&choices=1`);
        const screen = page.locator('.app-error-screen');
        await screen.waitFor();
        expect(await screen.getByRole('button').allInnerTexts()).toEqual([
          'Reload',
          'Broken',
          'Other',
          'Set Up a Connection',
        ]);
        const dir = process.env.VELMORA_SCREENSHOTS;
        if (dir) await page.screenshot({ path: `${dir}/error-boundary-choices.png` });
        await screen.getByRole('button', { name, exact: true }).click();
        expect(JSON.parse(await page.locator('.started').innerText())).toEqual(start);
        expect(await page.locator('.app-error-screen').count()).toBe(0);
      } finally {
        await page.close();
      }
    },
  );
});
