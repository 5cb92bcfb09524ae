// The whole application in Chromium against the fixture IPTV server: first runs through the
// wizard for each source type, then the guide, the player and the connection operations.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type AppEnv, openApp, PASSWORD, startAppEnv, USER } from './lib/app-env';

let env: AppEnv;

beforeAll(async () => {
  env = await startAppEnv();
});
afterAll(async () => {
  await env?.close();
});

/** Screenshots for a person to look at, when VELMORA_SCREENSHOTS names a folder. */
async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.VELMORA_SCREENSHOTS;
  if (dir) await page.screenshot({ path: `${dir}/${name}.png` });
}

const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });

async function chooseType(page: Page, name: string): Promise<void> {
  await button(page, 'Get Started').click();
  await page.locator('.wizard-type-card', { hasText: name }).click();
  await button(page, 'Next').click();
}

async function finishFirstRun(page: Page): Promise<string[]> {
  // Theme step, then the run; the progress texts are collected as they show.
  await page.evaluate(() => {
    const w = window as unknown as { __progress: string[] };
    w.__progress = [];
    new MutationObserver(() => {
      const text = document.querySelector('.wizard-progress-text')?.textContent;
      if (text && w.__progress[w.__progress.length - 1] !== text) w.__progress.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await button(page, 'Next').click();
  await button(page, 'Open Guide').waitFor({ timeout: 30_000 });
  const progress = await page.evaluate(() => (window as unknown as { __progress: string[] }).__progress);
  await button(page, 'Open Guide').click();
  await page.locator('.epg-wrapper').waitFor();
  return progress;
}

async function stored(page: Page, key: string): Promise<unknown> {
  return page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);
}

describe('first run', () => {
  it('Xtream Codes with a failing primary reaches the guide through the fallback', async () => {
    const { iptv } = env;
    iptv.fault('/down/', { status: 503 });
    const { page, log, close } = await openApp(env);
    try {
      await page.locator('.wizard-welcome').waitFor();
      await chooseType(page, 'Xtream Codes');
      await page.fill('#wiz-server', `${iptv.url}/down`);
      await page.locator('.wizard-add-fallback').click();
      await page.fill('#wiz-fallback-0', `${iptv.url}/up`);
      await page.fill('#wiz-username', USER);
      await page.fill('#wiz-password', PASSWORD);
      expect(await button(page, 'Next').isDisabled()).toBe(true);
      await button(page, 'Test Connection').click();
      await page.locator('.wizard-test-results.some-failed').waitFor();
      await shot(page, 'wizard-server-test');
      expect(await page.locator('.wizard-test-row').allInnerTexts()).toEqual([
        expect.stringMatching(/^Primary\s*HTTP 503$/),
        expect.stringMatching(/^Fallback 1\s*\d+ms$/),
      ]);
      await button(page, 'Next').click();
      await page.locator('.wizard-theme-swatch', { hasText: 'Emerald' }).click();
      await page.locator('.wizard-density-option', { hasText: 'Compact' }).click();
      const progress = await finishFirstRun(page);
      expect(progress).toEqual(expect.arrayContaining(['Trying primary server...', 'Trying fallback 1 server...', 'Downloading EPG data...']));
      await page.locator('.epg-program-block').first().waitFor();
      await shot(page, 'guide');
      expect(await page.locator('.epg-channel-count').innerText()).toBe('3 channels');
      const saved = (await stored(page, 'velmora-connections')) as Array<Record<string, unknown>>;
      expect(saved).toHaveLength(1);
      expect(saved[0]).toMatchObject({ type: 'xtream', name: 'Xtream Provider', server: `${iptv.url}/up`, username: USER });
      expect(await page.evaluate(() => localStorage.getItem('velmora-theme'))).toBe('emerald');
      expect(await page.evaluate(() => document.documentElement.classList.contains('density-compact'))).toBe(true);
      // A guide was loaded, so the new connection starts with "Guide" on.
      expect(await page.locator('.epg-fav-toggle', { hasText: 'Guide' }).getAttribute('class')).toContain('active');
      expect(log.filter((l) => l.includes(PASSWORD))).toEqual([]);
    } finally {
      iptv.clearFaults();
      await close();
    }
  });
});
