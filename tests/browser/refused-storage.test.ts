// The application in Chromium with a storage that refuses some writes (a full quota): the guide
// still draws with its reminder marks (reading them writes nothing; the pruning of ended ones
// is logged and held for the run), and a click on a channel still opens the player although the
// recently-watched list cannot be saved. Nothing ends on the recovery screen. With every write
// refused the stored account still connects, and the user is told once that changes will not
// be kept. An active connection of a type a newer build added offers the readable saved ones.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type AppEnv, button, openApp, startAppEnv } from './lib/app-env';

/** Makes local storage refuse every write of a key that matches `pattern`, from the page's start. */
async function refuseWrites(page: Page, pattern: string): Promise<void> {
  await page.addInitScript((source) => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key: string, value: string) {
      if (new RegExp(source).test(key)) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      setItem.call(this, key, value);
    };
  }, pattern);
}

let env: AppEnv;

beforeAll(async () => {
  env = await startAppEnv();
});
afterAll(async () => {
  await env?.close();
});

describe('a storage that refuses writes', () => {
  it('leaves the guide with its reminder marks and lets a channel play', async () => {
    const HALF_HOUR = 1_800_000;
    // The fixture guide's programmes start on the half hour, from three hours back.
    const next = Math.floor(Date.now() / HALF_HOUR) * HALF_HOUR + 2 * HALF_HOUR;
    const reminder = (startTime: number, title: string) => ({
      id: `m3u-0-${startTime}`,
      programTitle: title,
      channelName: 'M3U 1',
      channelId: 'm3u-0',
      startTime,
      endTime: startTime + HALF_HOUR,
      leadTime: 300_000,
      notified: false,
    });
    const seed = {
      'velmora-connections': JSON.stringify([
        { id: 'm', createdAt: 1, type: 'm3u', name: 'Home', playlistUrl: `${env.iptv.url}/playlists/list.m3u` },
      ]),
      'velmora-active-connection': 'm',
      // One that ended a day ago, which a read would prune, and one still to come.
      'velmora-reminders-m': JSON.stringify([reminder(next - 86_400_000, 'Old'), reminder(next, 'm1 show 8')]),
    };
    const { page, log, close } = await openApp(env, seed, {
      beforeLoad: (p) => refuseWrites(p, '^velmora-(reminders|recently-watched)'),
    });
    try {
      await page.locator('.epg-channel-item', { hasText: 'M3u 1' }).waitFor({ timeout: 30_000 });
      await page.locator('.epg-program-reminder').first().waitFor();
      expect(await page.locator('.app-error-screen').count()).toBe(0);
      const dir = process.env.VELMORA_SCREENSHOTS;
      if (dir) await page.screenshot({ path: `${dir}/refused-storage-guide.png` });
      expect(log.some((l) => l.includes('[Storage] Saving velmora-reminders-m failed:'))).toBe(true);
      // The ended reminder is still stored: its pruning was refused, and nothing broke.
      expect(await page.evaluate(() => JSON.parse(localStorage.getItem('velmora-reminders-m') ?? '[]').length)).toBe(2);

      await page.locator('.epg-channel-item', { hasText: 'M3u 1' }).click();
      await page.locator('.channel-info-panel .epg-detail-watch').click();
      await page.locator('.player-overlay').waitFor();
      expect(log.some((l) => l.includes('[Storage] Saving velmora-recently-watched-m failed:'))).toBe(true);
      expect(log.filter((l) => /Uncaught|Render failed/.test(l))).toEqual([]);
    } finally {
      await close();
    }
  });

  it('connects the stored account with every write refused, says once that changes will not be kept, and the favourite holds', async () => {
    const seed = {
      'velmora-connections': JSON.stringify([
        { id: 'm', createdAt: 1, type: 'm3u', name: 'Home', playlistUrl: `${env.iptv.url}/playlists/list.m3u` },
      ]),
      'velmora-active-connection': 'm',
    };
    const { page, log, close } = await openApp(env, seed, {
      // The seed itself goes in first (its init script runs before this one).
      beforeLoad: (p) => refuseWrites(p, '^velmora-'),
    });
    try {
      await page.locator('.epg-channel-item', { hasText: 'M3u 1' }).waitFor({ timeout: 30_000 });
      const notice = page.locator('.toast-notification', { hasText: "Changes won't be kept" });
      await notice.waitFor();
      expect(log.some((l) => l.includes('Connection failed:'))).toBe(false);
      expect(log.some((l) => l.includes('[Storage] Saving velmora-active-connection failed:'))).toBe(true);
      // The favourite holds for the run although storage refused it; no second notice.
      await page.locator('.epg-channel-item', { hasText: 'M3u 1' }).click();
      await page.locator('.channel-info-panel .channel-info-fav').click();
      await page.locator('.channel-info-panel .epg-detail-close').click();
      await page.getByTitle('Settings (S)').click();
      await page.locator('.settings-sidebar-item[data-tab="favorites"]').click();
      await page.locator('.settings-description', { hasText: '1 favorite channel.' }).waitFor();
      await button(page, 'Clear All').click();
      await button(page, 'Yes, Clear').click();
      await page.locator('.settings-status', { hasText: 'Favorites cleared.' }).waitFor();
      expect(await page.locator('.toast-notification', { hasText: "Changes won't be kept" }).count()).toBe(1);
      expect(log.filter((l) => /Uncaught|Render failed/.test(l))).toEqual([]);
    } finally {
      await close();
    }
  });
});

describe('an active connection of a type a newer build added', () => {
  it('offers the saved connections this build can read instead of only the Welcome, and connects one', async () => {
    const seed = {
      'velmora-connections': JSON.stringify([
        { id: 'n', createdAt: 1, type: 'stalker', name: 'Portal', portal: 'http://portal.example/' },
        { id: 'm', createdAt: 2, type: 'm3u', name: 'Home', playlistUrl: `${env.iptv.url}/playlists/list.m3u` },
      ]),
      'velmora-active-connection': 'n',
    };
    const { page, close } = await openApp(env, seed);
    try {
      const offer = page.locator('.wizard-connect-error');
      await offer.waitFor();
      expect(await offer.getByRole('button', { name: 'Try Again' }).count()).toBe(0);
      await offer.locator('[data-connection-id="m"]').click();
      await page.locator('.epg-channel-item', { hasText: 'M3u 1' }).waitFor({ timeout: 30_000 });
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('velmora-connections') ?? '[]'));
      expect(stored.map((c: { id: string }) => c.id)).toEqual(['m', 'n']);
    } finally {
      await close();
    }
  });
});
