// The application in Chromium with a storage that refuses some writes (a full quota): the guide
// still draws with its reminder marks (reading them writes nothing; the pruning of ended ones
// is logged and waits), and a click on a channel still opens the player although the
// recently-watched list cannot be saved. Nothing ends on the recovery screen.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type AppEnv, openApp, startAppEnv } from './lib/app-env';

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
      beforeLoad: async (p) => {
        await p.addInitScript(() => {
          const setItem = Storage.prototype.setItem;
          Storage.prototype.setItem = function (key: string, value: string) {
            if (/^velmora-(reminders|recently-watched)/.test(key)) {
              throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
            }
            setItem.call(this, key, value);
          };
        });
      },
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
});
