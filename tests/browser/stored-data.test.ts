// The whole application in Chromium with stored values of the right type but the wrong shape
// in every key (an older build, an edit by hand, a write cut short): after a start and a
// reload, the guide, the bell, every settings tab and playback still work.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type AppEnv, openApp, startAppEnv } from './lib/app-env';

let env: AppEnv;

beforeAll(async () => {
  env = await startAppEnv();
});
afterAll(async () => {
  await env?.close();
});

function malformedStorage(iptvUrl: string): Record<string, string> {
  const later = Date.now() + 3_600_000;
  const values: Record<string, unknown> = {
    'velmora-connections': [
      null,
      [['nested']],
      { id: 7, type: 'm3u' },
      { id: 'odd', type: 'gopher', name: 'Odd' },
      { id: 'mb', createdAt: 'x', type: 'm3u', name: 5, playlistUrl: `${iptvUrl}/playlists/list.m3u`, epgUrl: 9 },
    ],
    'velmora-favorites-mb': [null, ['m3u-0'], 3, 'm3u-1'],
    'velmora-filters-mb': { selectedRegion: 5, selectedCategory: [], showFavoritesOnly: 'yes', showHDOnly: null },
    'velmora-recently-watched-mb': [null, { channelId: 1, timestamp: 'x' }, [['m3u-0']], { channelId: 'm3u-0' }],
    'velmora-reminders-mb': [null, [[]], { id: 'r', channelId: 'm3u-0', startTime: later }, { programTitle: 5 }],
    'velmora-follows-mb': [
      null,
      { id: 'f', channelId: 'm3u-0', channelName: 'M3U 1' },
      [{ title: 'x' }],
      { title: {} },
    ],
    'velmora-notification-history-mb': [null, { id: 1, timestamp: 2, seen: false }, [[1]], { title: 5, body: [] }],
    'velmora-playback-settings': [['fast']],
    'velmora-hls-bandwidth-estimates': { '127.0.0.1': null, localhost: [[1]], other: { estimate: 'fast' } },
  };
  const seed: Record<string, string> = {
    'velmora-active-connection': 'mb',
    'velmora-theme': '{',
    'velmora-density': '[1]',
  };
  for (const [key, value] of Object.entries(values)) seed[key] = JSON.stringify(value);
  return seed;
}

async function openSettingsAt(page: Page, tab: string): Promise<void> {
  await page.evaluate(
    (t) => document.dispatchEvent(new CustomEvent('velmora-open-settings', { detail: { tab: t } })),
    tab,
  );
  await page.locator('.settings-page').waitFor();
}

describe('stored values of the wrong shape', () => {
  it('leave the guide, the bell, the settings tabs and playback working, also after a reload', async () => {
    const { page, log, close } = await openApp(env, malformedStorage(env.iptv.url));
    try {
      for (const start of ['first start', 'reload']) {
        if (start === 'reload') await page.reload();
        await page.locator('.epg-channel-item').first().waitFor({ timeout: 30_000 });
        // The favourite that survived is marked; the skipped entries are not.
        expect(await page.locator('.epg-channel-fav.active').count(), start).toBe(1);
      }

      await page.locator('.notification-bell').click();
      await page.locator('.notification-panel').waitFor();
      expect(await page.locator('.notification-empty').innerText()).toBe('No notifications yet');
      await page.locator('.notification-bell').click();

      await openSettingsAt(page, 'general');
      const tabs = page.locator('.settings-sidebar-item[data-tab]');
      const ids = await tabs.evaluateAll((items) => items.map((t) => t.getAttribute('data-tab') ?? ''));
      expect(ids).toEqual(['general', 'playback', 'accounts', 'servers', 'favorites', 'reminders', 'about']);
      for (const id of ids) {
        await page.locator(`.settings-sidebar-item[data-tab="${id}"]`).click();
        await page.locator(`.settings-sidebar-item.active[data-tab="${id}"]`).waitFor();
        expect((await page.locator('.settings-content').innerText()).trim(), id).not.toBe('');
      }
      // The one connection that survived is listed under its source's name.
      await page.locator('.settings-sidebar-item[data-tab="accounts"]').click();
      expect(await page.locator('.account-item').count()).toBe(1);
      await page.keyboard.press('Escape');
      await page.locator('.settings-page').waitFor({ state: 'detached' });

      await page.locator('.epg-channel-item').first().click();
      await page.locator('.channel-info-panel .epg-detail-watch').click();
      await page.locator('.player-overlay').waitFor();
      await page.waitForFunction(() => (document.querySelector('video')?.currentTime ?? 0) > 0.5, undefined, {
        timeout: 30_000,
      });
      expect(log.filter((line) => /Uncaught|TypeError/.test(line))).toEqual([]);
    } finally {
      await close();
    }
  });
});
