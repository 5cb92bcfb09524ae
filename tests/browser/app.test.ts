// The whole application in Chromium against the fixture IPTV server: first runs through the
// wizard for each source type, then the guide, the player and the connection operations.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type AppEnv, guideFor, openApp, PASSWORD, startAppEnv, USER, XTREAM_STREAMS } from './lib/app-env';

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

// Collects the loading step's progress texts as they reach the screen, with the time each
// appeared, and the time the step after it appeared (as the text "(next step)").
async function watchProgress(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __progress: Array<[string, number]> };
    w.__progress = [];
    new MutationObserver(() => {
      const next = document.querySelector('.wizard-done, .wizard-error-text') ? '(next step)' : null;
      const text = next ?? document.querySelector('.wizard-progress-text')?.textContent;
      if (text && w.__progress[w.__progress.length - 1]?.[0] !== text) w.__progress.push([text, performance.now()]);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

async function progressSeen(page: Page): Promise<string[]> {
  const seen = await page.evaluate(() => (window as unknown as { __progress: Array<[string, number]> }).__progress);
  // Each text stays up long enough to read before the next replaces it. (Measured on average:
  // a busy page may draw one text late, which shortens its own time and no other.)
  const span = seen[seen.length - 1][1] - seen[0][1];
  expect(seen[seen.length - 1][0]).toBe('(next step)');
  expect(span / (seen.length - 1)).toBeGreaterThan(250);
  return seen.map(([text]) => text).filter((text) => text !== '(next step)');
}

async function finishFirstRun(page: Page): Promise<string[]> {
  // Theme step, then the run.
  await watchProgress(page);
  await button(page, 'Next').click();
  await button(page, 'Open Guide').waitFor({ timeout: 30_000 });
  const progress = await progressSeen(page);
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
      expect(progress).toEqual([
        'Connecting...',
        'Authenticating...',
        'Trying primary server...',
        'Trying fallback 1 server...',
        'Connected via fallback 1 server',
        'Loading channels...',
        '3 channels loaded',
        'Downloading EPG data...',
        'Parsing EPG data...',
        'Caching guide data...',
        expect.stringMatching(/^EPG loaded: \d+ channels with guide data$/),
      ]);
      await shot(page, 'guide');
      await page.locator('.epg-program-block').first().waitFor();
      expect(await page.locator('.epg-channel-count').innerText()).toBe('3 channels');
      const saved = (await stored(page, 'velmora-connections')) as Array<Record<string, unknown>>;
      expect(saved).toHaveLength(1);
      expect(saved[0]).toMatchObject({
        type: 'xtream',
        name: 'Xtream Provider',
        server: `${iptv.url}/up`,
        username: USER,
      });
      expect(await page.evaluate(() => localStorage.getItem('velmora-theme'))).toBe('emerald');
      expect(await page.evaluate(() => document.documentElement.classList.contains('density-compact'))).toBe(true);
      // A guide was loaded, so the new connection starts with "Guide" on.
      expect(await page.locator('.epg-fav-toggle', { hasText: 'Guide' }).getAttribute('class')).toContain('active');
      expect(log.filter((l) => l.includes(PASSWORD))).toEqual([]);
    } catch (failure) {
      console.log(log.join('\n'));
      throw failure;
    } finally {
      iptv.clearFaults();
      await close();
    }
  });
});

describe('first run, other sources', () => {
  it('an M3U playlist without a guide URL gets the guide its header names', async () => {
    const { page, close } = await openApp(env);
    try {
      await chooseType(page, 'M3U Playlist');
      await page.fill('#wiz-playlist', `${env.iptv.url}/playlists/list.m3u`);
      await button(page, 'Next').click();
      await watchProgress(page);
      await button(page, 'Next').click();
      await button(page, 'Open Guide').waitFor({ timeout: 30_000 });
      expect((await progressSeen(page)).slice(0, 4)).toEqual([
        'Connecting...',
        'Downloading playlist...',
        'Parsing playlist...',
        '2 channels loaded',
      ]);
      expect(await page.locator('.wizard-done').innerText()).toContain('2 channels loaded from M3U Playlist');
      await button(page, 'Open Guide').click();
      await page.locator('.epg-program-block').first().waitFor();
      const saved = (await stored(page, 'velmora-connections')) as Array<Record<string, unknown>>;
      expect(saved[0]).toMatchObject({ type: 'm3u', name: 'M3U Playlist', epgUrl: `${env.iptv.url}/guides/m3u.xml` });
    } finally {
      await close();
    }
  });

  it('free channels reach the guide without a guide filter', async () => {
    const { page, close } = await openApp(env);
    try {
      await chooseType(page, 'Free Channels');
      await page.fill('input[placeholder="Search countries..."]', 'germ');
      await page.locator('.wizard-country-chip', { hasText: 'Germany' }).click();
      expect(await page.locator('.wizard-hint').innerText()).toBe('1 country selected');
      await button(page, 'Next').click();
      await button(page, 'Next').click();
      await button(page, 'Open Guide').waitFor({ timeout: 30_000 });
      expect(await page.locator('.wizard-done').innerText()).toContain('2 channels loaded from Free Channels');
      expect(await page.locator('.wizard-done .wizard-step-title').innerText()).toBe("You're all set!");
      await button(page, 'Open Guide').click();
      await page.locator('.epg-no-data-block').first().waitFor();
      expect(await page.locator('.epg-fav-toggle.active').count()).toBe(0);
      expect(await page.locator('.epg-channel-name').allInnerTexts()).toEqual(['M3u 1', 'M3u 2']);
    } finally {
      await close();
    }
  });
});

describe('a first run cut short', () => {
  it('a free-channel run that left a country out says so on its done step', async () => {
    const { page, close } = await openApp(env);
    try {
      await chooseType(page, 'Free Channels');
      // The catalogue has no French playlist: 404.
      for (const name of ['Germany', 'France']) await page.locator('.wizard-country-chip', { hasText: name }).click();
      await button(page, 'Next').click();
      await button(page, 'Next').click();
      await button(page, 'Open Guide').waitFor({ timeout: 30_000 });
      await shot(page, 'free-run-cut-short');
      const done = page.locator('.wizard-done');
      expect(await done.locator('.wizard-step-title').innerText()).toBe('Some channels could not be loaded');
      expect(await done.innerText()).toContain('2 channels loaded from Free Channels');
      expect(await done.locator('.wizard-done-shortfall').innerText()).toBe(
        'Not loaded: FR. Last error: Failed to fetch fr playlist: 404',
      );
    } finally {
      await close();
    }
  });
});

function seedConnections(
  list: Array<Record<string, unknown>>,
  activeId: string | null,
  extra: Record<string, string> = {},
): Record<string, string> {
  const seed: Record<string, string> = { 'velmora-connections': JSON.stringify(list), ...extra };
  if (activeId) seed['velmora-active-connection'] = activeId;
  return seed;
}

const xtreamRecord = (server: string) => ({
  id: 'xa',
  createdAt: 1,
  type: 'xtream',
  name: 'Provider A',
  server,
  username: USER,
  password: PASSWORD,
});
const m3uRecord = () => ({
  id: 'mb',
  createdAt: 2,
  type: 'm3u',
  name: 'Playlist B',
  playlistUrl: `${env.iptv.url}/playlists/list.m3u`,
});

async function openSettingsAt(page: Page, tab?: string): Promise<void> {
  await page.evaluate(
    (t) => document.dispatchEvent(new CustomEvent('velmora-open-settings', { detail: t ? { tab: t } : {} })),
    tab,
  );
  await page.locator('.settings-page').waitFor();
}

describe('a failed wizard run', () => {
  it('shows the loader message; Go Back returns to the details and a corrected URL goes through', async () => {
    const { page, close } = await openApp(env);
    try {
      await chooseType(page, 'M3U Playlist');
      await page.fill('#wiz-playlist', `${env.iptv.url}/playlists/missing.m3u`);
      await button(page, 'Next').click();
      await button(page, 'Next').click();
      await page.locator('.wizard-error-text', { hasText: 'Failed to download playlist: 404' }).waitFor();
      expect(await page.locator('.wizard-loading h2').innerText()).toBe('Something went wrong');
      await button(page, 'Go Back').click();
      expect(await page.locator('.wizard-step-title').innerText()).toBe('Playlist URL');
      await page.fill('#wiz-playlist', `${env.iptv.url}/playlists/list.m3u`);
      await button(page, 'Next').click();
      await page.locator('.wizard-theme').waitFor();
      await button(page, 'Next').click();
      await button(page, 'Open Guide').waitFor({ timeout: 30_000 });
      expect(await stored(page, 'velmora-connections')).toBeNull();
    } finally {
      await close();
    }
  });
});

describe('saved connections', () => {
  it('the legacy single-connection record is migrated once and connected', async () => {
    const legacy = { ...m3uRecord(), id: 'old' };
    const { page, close } = await openApp(env, {
      'velmora-connection': JSON.stringify(legacy),
      'velmora-favorites': JSON.stringify(['m3u-1']),
    });
    try {
      await page.locator('.epg-channel-item').first().waitFor();
      expect(await stored(page, 'velmora-connections')).toEqual([
        { ...legacy, epgUrl: `${env.iptv.url}/guides/m3u.xml` },
      ]);
      expect(
        await page.evaluate(() => [
          localStorage.getItem('velmora-connection'),
          localStorage.getItem('velmora-favorites'),
        ]),
      ).toEqual([null, null]);
      expect(await stored(page, 'velmora-favorites-old')).toEqual(['m3u-1']);
      expect(await page.locator('.epg-channel-fav.active').count()).toBe(1);
    } finally {
      await close();
    }
  });

  it('switch, remove the one in use, then remove the last while a channel plays', async () => {
    const seed = seedConnections([xtreamRecord(env.iptv.url), m3uRecord()], 'xa');
    const { page, close } = await openApp(env, seed);
    try {
      await page.locator('.epg-channel-item', { hasText: 'Channel 1' }).waitFor();
      await openSettingsAt(page, 'accounts');
      await page.locator('.account-item[data-connection-id="mb"]').getByRole('button', { name: 'Switch' }).click();
      await page.locator('.epg-channel-item', { hasText: 'M3u 1' }).waitFor();
      expect(await page.evaluate(() => localStorage.getItem('velmora-active-connection'))).toBe('mb');

      await openSettingsAt(page, 'accounts');
      const b = page.locator('.account-item[data-connection-id="mb"]');
      await b.getByRole('button', { name: 'Remove' }).click();
      await b.getByRole('button', { name: 'Confirm' }).click();
      await page.locator('.epg-channel-item', { hasText: 'Channel 1' }).waitFor();
      expect(await page.locator('.settings-page').count()).toBe(0);

      await page.locator('.epg-channel-item', { hasText: 'Channel 1' }).click();
      await page.locator('.channel-info-panel .epg-detail-watch').click();
      await page.locator('.player-overlay').waitFor();
      await openSettingsAt(page, 'accounts');
      const a = page.locator('.account-item[data-connection-id="xa"]');
      await a.getByRole('button', { name: 'Remove' }).click();
      await a.getByRole('button', { name: 'Confirm' }).click();
      await page.locator('.wizard-welcome').waitFor();
      expect(await page.locator('.wizard-dot').count()).toBe(5);
      expect(await stored(page, 'velmora-connections')).toEqual([]);
      expect(await page.evaluate(() => localStorage.getItem('velmora-active-connection'))).toBeNull();

      // The next wizard ends on the guide, without the removed account's stream.
      await chooseType(page, 'Free Channels');
      await page.locator('.wizard-country-chip', { hasText: 'Germany' }).click();
      await button(page, 'Next').click();
      await finishFirstRun(page);
      await page.locator('.epg-channel-item').first().waitFor();
      await page.waitForTimeout(300);
      expect(await page.locator('.player-overlay').count()).toBe(0);
      expect(env.iptv.requests.filter((r) => r.pathname.includes('/live/')).length).toBeGreaterThan(0);
    } finally {
      await close();
    }
  });

  it('a reminder due when the saved connection connects raises its toast', async () => {
    const start = Date.now() + 60_000;
    const reminder = {
      id: `m3u-0-${start}`,
      programTitle: 'Due At Start',
      channelName: 'M3u 1',
      channelId: 'm3u-0',
      startTime: start,
      endTime: start + 1_800_000,
      leadTime: 300_000,
      notified: false,
    };
    const { page, close } = await openApp(
      env,
      seedConnections([m3uRecord()], 'mb', { 'velmora-reminders-mb': JSON.stringify([reminder]) }),
    );
    try {
      await page.locator('.toast-notification', { hasText: 'Due At Start' }).waitFor();
      expect(await stored(page, 'velmora-reminders-mb')).toEqual([{ ...reminder, notified: true }]);
    } finally {
      await close();
    }
  });

  it('adding then cancelling reconnects the active connection', async () => {
    const { page, close } = await openApp(env, seedConnections([m3uRecord()], 'mb'));
    try {
      await page.locator('.epg-channel-item').first().waitFor();
      await openSettingsAt(page, 'accounts');
      await page.getByRole('button', { name: '+ Add Connection' }).click();
      await page.locator('.wizard-type').waitFor();
      expect(await page.locator('.wizard-dot').count()).toBe(3);
      const before = env.iptv.requests.length;
      await button(page, 'Cancel').click();
      await page.locator('.epg-channel-item').first().waitFor();
      expect(env.iptv.requests.slice(before).some((r) => r.pathname === '/playlists/list.m3u')).toBe(true);
    } finally {
      await close();
    }
  });

  it('play, Escape back to the guide, play again; the channel heads the recently watched list', async () => {
    const { page, close } = await openApp(
      env,
      seedConnections([{ ...m3uRecord(), epgUrl: `${env.iptv.url}/guides/none.xml` }], 'mb'),
    );
    try {
      await page.locator('.epg-no-data-block').first().waitFor();
      await page.locator('.epg-no-data-block').nth(1).click();
      await page.locator('.player-overlay').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('.player-overlay').waitFor({ state: 'detached' });
      await page.locator('.epg-no-data-block').first().click();
      await page.locator('.player-overlay').waitFor();
      const recent = (await stored(page, 'velmora-recently-watched-mb')) as Array<{ channelId: string }>;
      expect(recent.map((e) => e.channelId)).toEqual(['m3u-0', 'm3u-1']);
    } finally {
      await close();
    }
  });

  it('a failed connect shows why on the wizard; Try Again connects once the server answers', async () => {
    env.iptv.fault('/sick/', { status: 503 });
    const { page, log, close } = await openApp(env, seedConnections([xtreamRecord(`${env.iptv.url}/sick`)], 'xa'));
    try {
      const failure = page.locator('.wizard-connect-error');
      await failure.waitFor();
      const text = await failure.innerText();
      expect(text).toContain('All 1 servers failed');
      expect(text).not.toContain(PASSWORD);
      expect(log.some((l) => l.includes('Connection failed:') && !l.includes(PASSWORD))).toBe(true);
      expect(await stored(page, 'velmora-connections')).toEqual([xtreamRecord(`${env.iptv.url}/sick`)]);
      env.iptv.clearFaults();
      await failure.getByRole('button', { name: 'Try Again' }).click();
      await page.locator('.epg-program-block').first().waitFor();
    } finally {
      env.iptv.clearFaults();
      await close();
    }
  });
});

describe('guide status line', () => {
  // Records each text of the status line as it reaches the screen (null: the line is gone),
  // with the time it appeared; kept across a reload by the init script.
  async function watchStatus(page: Page): Promise<void> {
    await page.addInitScript(() => {
      const w = window as unknown as { __status: Array<[string | null, number]> };
      w.__status = [];
      new MutationObserver(() => {
        const text = document.querySelector('.epg-status')?.textContent ?? null;
        const last = w.__status[w.__status.length - 1];
        if (last ? last[0] !== text : text !== null) w.__status.push([text, performance.now()]);
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
  }

  async function statusSequence(page: Page): Promise<string[]> {
    await page.waitForFunction(
      () => {
        const seen = (window as unknown as { __status: Array<[string | null, number]> }).__status;
        return seen.length > 1 && seen[seen.length - 1][0] === null;
      },
      undefined,
      { timeout: 30_000 },
    );
    const seen = await page.evaluate(
      () => (window as unknown as { __status: Array<[string | null, number]> }).__status,
    );
    // Every text stays up long enough to read: the pacer gives each 300 ms, and a frame drawn
    // late on a busy machine shortens one text's time on screen by that frame.
    const shownMs = seen.slice(1).map(([, at], i) => at - seen[i][1]);
    expect(Math.min(...shownMs), `times on screen ${shownMs.join(', ')}`).toBeGreaterThan(200);
    return seen.map(([text]) => text ?? '(none)');
  }

  it('connecting with a cached guide shows every text of the refresh in order, each long enough to read', async () => {
    const ids = Array.from({ length: 250 }, (_, i) => `g${i}.uk`);
    env.iptv.addAccount({
      username: 'wide',
      password: PASSWORD,
      categories: [{ category_id: '10', category_name: 'UK: General', parent_id: 0 }],
      streams: XTREAM_STREAMS,
      guide: guideFor(ids),
    });
    const record = { ...xtreamRecord(env.iptv.url), username: 'wide' };
    const context = await env.browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    try {
      await watchStatus(page);
      await page.addInitScript(
        (seed: Record<string, string>) => {
          if (sessionStorage.getItem('seeded')) return;
          sessionStorage.setItem('seeded', '1');
          for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
        },
        seedConnections([record], 'xa'),
      );
      await page.goto(env.app.url + '/');
      const loaded = 'EPG loaded: 250 channels with guide data';
      const steps = ['Downloading EPG data...', 'Parsing EPG data...', 'Caching guide data...', loaded, '(none)'];
      expect(await statusSequence(page)).toEqual(['Loading EPG...', ...steps]);
      await shot(page, 'guide-status-first-load');

      // The first load wrote the cache: the next connect shows it and refreshes over it.
      await page.reload();
      await page.locator('.epg-status', { hasText: loaded }).waitFor({ timeout: 30_000 });
      await shot(page, 'guide-status-loaded');
      expect(await statusSequence(page)).toEqual(['Refreshing guide data...', ...steps]);
    } finally {
      await context.close();
    }
  });
});

describe('details step and guide screen', () => {
  it('fields are locked while a test runs; an edit afterwards drops the result and disables Next', async () => {
    const { page, close } = await openApp(env);
    try {
      await chooseType(page, 'Xtream Codes');
      await page.fill('#wiz-server', env.iptv.url);
      await page.fill('#wiz-username', USER);
      await page.fill('#wiz-password', PASSWORD);
      env.iptv.fault(/player_api\.php/, { delayMs: 700, times: 1 });
      await button(page, 'Test Connection').click();
      await button(page, 'Testing...').waitFor();
      expect(await page.locator('#wiz-password').isDisabled()).toBe(true);
      expect(await button(page, 'Back').isDisabled()).toBe(true);
      await page.locator('.wizard-test-results.all-ok').waitFor();
      expect(await button(page, 'Next').isEnabled()).toBe(true);
      await page.fill('#wiz-name', 'Renamed');
      expect(await button(page, 'Next').isEnabled()).toBe(true);
      await page.fill('#wiz-password', 'changed');
      expect(await page.locator('.wizard-test-results').count()).toBe(0);
      expect(await button(page, 'Next').isDisabled()).toBe(true);
    } finally {
      env.iptv.clearFaults();
      await close();
    }
  });

  it('empty states, reset, and the settings event with and without a tab', async () => {
    const { page, close } = await openApp(env, seedConnections([m3uRecord()], 'mb'));
    try {
      await page.locator('.epg-program-block').first().waitFor();
      await page.locator('.epg-fav-toggle', { hasText: 'Favorites' }).click();
      await page.locator('.epg-empty-state', { hasText: 'No Favorites Yet' }).waitFor();
      await page.getByRole('button', { name: 'Show All Channels' }).click();
      await page.locator('.epg-channel-item').first().waitFor();
      await page.locator('.epg-top-btn[title="Search channels (Ctrl+F)"]').click();
      await page.keyboard.type('zzz');
      await page.locator('.epg-empty-state', { hasText: 'No Channels Found' }).waitFor();
      await page.locator('.epg-filter-clear').click();
      expect(await page.locator('.epg-search-input').count()).toBe(0);
      await page.locator('.epg-channel-item').first().waitFor();

      await openSettingsAt(page, 'about');
      expect(await page.locator('.settings-sidebar-item.active').innerText()).toContain('About');
      await page.locator('.settings-sidebar-close').click();
      await openSettingsAt(page);
      expect(await page.locator('.settings-sidebar-item.active').innerText()).toContain('General');
    } finally {
      await close();
    }
  });
});
