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
});
