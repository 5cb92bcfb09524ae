// The settings page in Chromium with a fake shell bridge: frame, keyboard and focus,
// General, Playback, Favorites, Reminders and About.
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { collectConsole } from './lib/chromium';
import { type FakeHandler, fakeBridgeCalls, installFakeBridge } from './lib/fake-bridge';
import { useTestPages } from './lib/test-pages';

const SHOTS = process.env.VELMORA_SCREENSHOTS ?? path.join('/tmp', 'velmora-settings-shots');

// Every shell command the page uses answers through window.__fake, which a test sets.
const COMMANDS = [
  'plugin:updater|check',
  'plugin:updater|download_and_install',
  'plugin:process|restart',
  'plugin:resources|close',
  'plugin:dialog|save',
  'plugin:dialog|open',
  'plugin:fs|read_text_file',
  'plugin:fs|write_text_file',
];
const delegated: Record<string, FakeHandler> = Object.fromEntries(
  COMMANDS.map((cmd) => [
    cmd,
    new Function('args', 'options', `return window.__fake[${JSON.stringify(cmd)}](args, options);`) as FakeHandler,
  ]),
);

const env = useTestPages(['settings']);

/** A fresh page with an empty local storage; `seed` runs in the page before mounting. */
async function settingsPage(): Promise<{ page: Page; log: string[] }> {
  const page = await env.browser.newPage();
  const log = collectConsole(page);
  await installFakeBridge(page, delegated);
  await page.goto(`${env.app.url}/settings.html`);
  await page.waitForFunction(() => document.title === 'settings ready');
  await page.evaluate(() => {
    localStorage.clear();
    (window as any).__fake = {
      'plugin:updater|check': () => null,
      'plugin:resources|close': () => null,
    };
  });
  return { page, log };
}

const mount = (page: Page, options: { defaultTab?: string; actions?: boolean } = {}) =>
  page.evaluate((o) => (window as any).__settings.mount(o), options);
const calls = (page: Page) => page.evaluate(() => (window as any).__settings.calls as unknown[][]);
const isOpen = (page: Page) => page.evaluate(() => (window as any).__settings.isOpen() as boolean);
const tabText = (page: Page) => page.locator('.settings-tab').innerText();
const openTab = (page: Page, id: string) => page.click(`.settings-sidebar-item[data-tab="${id}"]`);

describe('settings page frame', () => {
  it('lists the seven tabs and opens on the requested one, else General', async () => {
    const { page } = await settingsPage();
    await mount(page);
    expect(await page.locator('.settings-sidebar-item').allInnerTexts()).toEqual([
      '⚙\nGeneral',
      '▶\nPlayback',
      '👤\nAccounts',
      '🌐\nConnection',
      '★\nFavorites',
      '🔔\nReminders',
      'ℹ\nAbout',
      '←\nBack to Guide',
    ]);
    expect(await page.locator('.settings-sidebar-item.active').innerText()).toContain('General');
    await page.evaluate(() => (window as any).__settings.unmount());
    await mount(page, { defaultTab: 'about' });
    expect(await page.locator('.settings-tab-title').first().innerText()).toBe('About Velmora');
    await page.close();
  });

  it('closes on Escape, the backdrop and "Back to Guide", never on a click inside the panel', async () => {
    const { page } = await settingsPage();
    await mount(page);
    await page.click('.settings-description');
    await page.click('.settings-page', { position: { x: 650, y: 500 } });
    expect(await isOpen(page)).toBe(true);
    await page.mouse.click(5, 5);
    expect(await isOpen(page)).toBe(false);
    await mount(page);
    await page.keyboard.press('Escape');
    expect(await isOpen(page)).toBe(false);
    await mount(page);
    await page.click('.settings-sidebar-close');
    expect(await isOpen(page)).toBe(false);
    expect(await calls(page)).toEqual([['close'], ['close'], ['close']]);
    await page.close();
  });

  it('holds the focus while open so the guide keys stay idle, and gives it back on close', async () => {
    const { page } = await settingsPage();
    await page.evaluate(() => {
      const b = document.createElement('button');
      b.id = 'guide-button';
      b.textContent = 'guide';
      document.body.prepend(b);
      b.focus();
    });
    await mount(page);
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('settings-page');
    await page.keyboard.press('ArrowDown');
    // The "Clear All" confirmation takes away the focused button; keys still stay with the page.
    await page.evaluate(() => (window as any).__settings.useGuideStore.getState().setFavorites(new Set(['a'])));
    await openTab(page, 'favorites');
    await page.click('text=Clear All');
    await page.keyboard.press('ArrowUp');
    expect(await page.evaluate(() => (window as any).__settings.guideKeys)).toEqual([]);
    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('guide-button');
    await page.keyboard.press('ArrowLeft');
    expect(await page.evaluate(() => (window as any).__settings.guideKeys)).toEqual(['ArrowLeft']);
    await page.close();
  });
});

describe('general and playback tabs', () => {
  it('applies and stores the theme and the density, and reports the density once', async () => {
    const { page } = await settingsPage();
    await mount(page);
    expect(await page.locator('.theme-option.active').innerText()).toBe('Dark');
    await page.click('.theme-option:has-text("Emerald")');
    await page.click('.density-option:has-text("Compact")');
    const seen = await page.evaluate(() => ({
      bg: document.documentElement.style.getPropertyValue('--epg-bg'),
      theme: localStorage.getItem('velmora-theme'),
      density: localStorage.getItem('velmora-density'),
      classes: document.documentElement.className,
    }));
    expect(seen).toEqual({ bg: '#0a1a14', theme: 'emerald', density: 'compact', classes: 'density-compact' });
    expect(await page.locator('.theme-option.active').innerText()).toBe('Emerald');
    expect(await page.locator('.density-option.active').innerText()).toBe('Compact');
    await page.screenshot({ path: path.join(SHOTS, 'general.png') });
    expect(await calls(page)).toEqual([['density', 'compact']]);

    // A stored theme that is not in the table marks none.
    await page.evaluate(() => {
      (window as any).__settings.unmount();
      localStorage.setItem('velmora-theme', 'sepia');
    });
    await mount(page);
    expect(await page.locator('.theme-option.active').count()).toBe(0);
    await page.close();
  });

  it('saves each playback change over the stored record and announces it', async () => {
    const { page } = await settingsPage();
    await page.evaluate(() => {
      localStorage.setItem(
        'velmora-playback-settings',
        JSON.stringify({ streamingMode: 'fast', showDiagnostics: true }),
      );
      (window as any).__events = [];
      window.addEventListener('velmora-playback-settings-changed', (e) =>
        (window as any).__events.push((e as CustomEvent).detail),
      );
    });
    await mount(page, { defaultTab: 'playback' });
    expect(await page.locator('.playback-mode-option.active .playback-mode-name').innerText()).toBe('Fast Start');
    // The player's panel changed a switch meanwhile: a mode click must keep it.
    await page.evaluate(() => (window as any).__settings.playback.savePlaybackSettings({ preferStability: false }));
    await page.click('.playback-mode-option:has-text("Stable")');
    await page.click('.settings-toggle-row:has-text("Show stream diagnostics") .settings-switch');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('velmora-playback-settings')!));
    expect(stored).toEqual({ streamingMode: 'stable', preferStability: false, showDiagnostics: false });
    const events = await page.evaluate(() => (window as any).__events);
    expect(events.at(-1)).toEqual(stored);
    expect(
      await page
        .locator('.settings-switch input')
        .evaluateAll((els) => els.map((e) => (e as HTMLInputElement).checked)),
    ).toEqual([false, false]);
    await page.close();
  });
});

describe('favorites tab', () => {
  async function withChannels(page: Page, favorites: string[]) {
    await page.evaluate((favs) => {
      const s = (window as any).__settings;
      s.storage.setConnectionScope('c1');
      s.useGuideStore.setState({
        allChannels: [
          { id: 'm3u-1', name: 'One', group: 'News', number: 1, streamUrl: 'http://x/1' },
          { id: 'm3u-2', name: 'Two', group: '', number: 0, streamUrl: 'http://x/2' },
        ],
        favorites: new Set(favs),
      });
    }, favorites);
  }

  it('counts, confirms and clears the favourites', async () => {
    const { page } = await settingsPage();
    await withChannels(page, []);
    await mount(page, { defaultTab: 'favorites' });
    expect(await tabText(page)).toContain('No favorites yet. Star channels in the guide to add them here.');
    expect(await page.locator('button:has-text("Export Favorites")').isDisabled()).toBe(true);
    expect(await page.locator('button:has-text("Clear All")').count()).toBe(0);
    await page.evaluate(() => (window as any).__settings.useGuideStore.getState().setFavorites(new Set(['m3u-1'])));
    expect(await tabText(page)).toContain('1 favorite channel.');
    await page.click('text=Clear All');
    expect(await page.locator('.settings-confirm-text').innerText()).toBe('Remove all 1 favorites?');
    await page.click('text=Cancel');
    await page.click('text=Clear All');
    await page.click('text=Yes, Clear');
    expect(await page.locator('.settings-status').innerText()).toBe('Favorites cleared.');
    expect(await page.evaluate(() => localStorage.getItem('velmora-favorites-c1'))).toBe('[]');
    await page.close();
  });

  it('exports through the save dialog, and keeps both buttons disabled while a dialog is open', async () => {
    const { page } = await settingsPage();
    await withChannels(page, ['m3u-2', 'm3u-1', 'gone']);
    await page.evaluate(() => {
      const fake = (window as any).__fake;
      fake['plugin:dialog|save'] = () => new Promise((r) => ((window as any).__pick = r));
      fake['plugin:fs|write_text_file'] = (data: Uint8Array, options: { headers: Record<string, string> }) => {
        (window as any).__written = {
          path: decodeURIComponent(options.headers.path),
          text: new TextDecoder().decode(data),
        };
        return null;
      };
    });
    await mount(page, { defaultTab: 'favorites' });
    await page.click('text=Export Favorites');
    await page.waitForFunction(() => (window as any).__pick);
    expect(await page.locator('button:has-text("Export Favorites")').isDisabled()).toBe(true);
    expect(await page.locator('button:has-text("Import Favorites")').isDisabled()).toBe(true);
    await page.evaluate(() => (window as any).__pick('/home/u/favs.json'));
    await page.locator('.settings-status').waitFor();
    expect(await page.locator('.settings-status').innerText()).toBe('Exported 2 favorites.');
    const written = await page.evaluate(() => (window as any).__written);
    expect(written.path).toBe('/home/u/favs.json');
    expect(JSON.parse(written.text).favorites).toEqual([
      { id: 'm3u-1', name: 'One', group: 'News', number: 1 },
      { id: 'm3u-2', name: 'Two', group: null, number: null },
    ]);
    const save = (await fakeBridgeCalls(page)).find((c) => c.cmd === 'plugin:dialog|save')!;
    expect((save.args as any).options.defaultPath).toMatch(/^velmora-favorites-\d{4}-\d{2}-\d{2}\.json$/);
    expect(await page.locator('button:has-text("Import Favorites")').isDisabled()).toBe(false);
    await page.close();
  });

  it('imports by name, and sets no status once the page was closed during the dialog', async () => {
    const { page, log } = await settingsPage();
    await withChannels(page, []);
    await page.evaluate(() => {
      const fake = (window as any).__fake;
      fake['plugin:dialog|open'] = () => new Promise((r) => ((window as any).__pick = r));
      fake['plugin:fs|read_text_file'] = () =>
        Array.from(
          new TextEncoder().encode(JSON.stringify({ favorites: [{ id: 'x', name: 'TWO' }, { name: 'Nope' }] })),
        );
    });
    await mount(page, { defaultTab: 'favorites' });
    await page.click('text=Import Favorites');
    await page.waitForFunction(() => (window as any).__pick);
    await page.evaluate(() => (window as any).__pick('/f.json'));
    await page.locator('.settings-status').waitFor();
    expect(await page.locator('.settings-status').innerText()).toBe('Imported 1 favorites (1 could not be matched).');

    await page.evaluate(() => ((window as any).__pick = undefined));
    await page.click('text=Import Favorites');
    await page.waitForFunction(() => (window as any).__pick);
    await page.keyboard.press('Escape');
    await page.evaluate(() => (window as any).__pick('/f.json'));
    await page.waitForTimeout(100);
    expect(await isOpen(page)).toBe(false);
    expect(log.filter((l) => l.startsWith('[error]') || l.startsWith('[pageerror]'))).toEqual([]);
    expect(await page.evaluate(() => [...(window as any).__settings.useGuideStore.getState().favorites])).toEqual([
      'm3u-2',
    ]);
    await page.close();
  });
});

describe('reminders tab', () => {
  it('lists follows and upcoming reminders, and unfollowing removes their reminders and the badge', async () => {
    const { page } = await settingsPage();
    await page.evaluate(() => {
      const s = (window as any).__settings;
      s.storage.setConnectionScope('c1');
      s.useGuideStore.setState({ allChannels: [{ id: 'm3u-4', name: 'News', number: 4, streamUrl: 'http://x/4' }] });
      const t = Date.now() + 3600_000;
      s.reminders.addReminder('Late Show', 'Other', 'm3u-9', t + 3600_000, t + 7200_000);
      s.reminders.addReminder('The News', 'News', 'm3u-4', t, t + 1800_000);
      s.reminders.addReminder('Over', 'News', 'm3u-4', Date.now() - 600_000, Date.now() + 600_000);
      s.reminders.followShow('the news ', 'm3u-4', 'News');
    });
    await mount(page, { defaultTab: 'reminders' });
    expect(await page.locator('.settings-sidebar-badge').innerText()).toBe('2');
    const titles = await page.locator('.reminder-list:not(.reminder-list-follows) .reminder-title').allInnerTexts();
    expect(titles).toEqual(['The Newsvia Follow', 'Late Show']);
    expect(await page.locator('.reminder-follow-tag').allInnerTexts()).toEqual(['via Follow']);
    const metas = await page.locator('.reminder-list:not(.reminder-list-follows) .reminder-meta').allInnerTexts();
    expect(metas[0]).toMatch(/^Ch\. 4 · News · \S/);
    expect(metas[1]).toMatch(/^Other · /);
    expect(await page.locator('.reminder-list-follows .reminder-meta').innerText()).toBe('Ch. 4 · News');
    await page.click('.reminder-list-follows button[title="Unfollow show"]');
    expect(await tabText(page)).toContain('No followed shows.');
    expect(await page.locator('.reminder-list .reminder-title').allInnerTexts()).toEqual(['Late Show']);
    expect(await page.locator('.settings-sidebar-badge').innerText()).toBe('1');
    await page.click('button[title="Cancel reminder"]');
    expect(await tabText(page)).toContain('No upcoming reminders.');
    expect(await page.locator('.settings-sidebar-badge').count()).toBe(0);
    await page.close();
  });
});

describe('about tab', () => {
  const NOTES =
    '## 0.6.0\n- A **faster** guide\n  * Read [the notes](https://velmora.app/n)\n- <img src=x onerror="window.__xss=1">\n+ not this';

  it('shows a newer version with plain-text notes, then installs and restarts', async () => {
    const { page } = await settingsPage();
    await page.evaluate((notes) => {
      const fake = (window as any).__fake;
      let rid = 0;
      fake['plugin:updater|check'] = () => ({
        rid: ++rid,
        currentVersion: '0.5.9',
        version: '0.6.0',
        date: null,
        body: notes,
        rawJson: {},
      });
      fake['plugin:updater|download_and_install'] = () => new Promise((r) => ((window as any).__installed = r));
      fake['plugin:process|restart'] = () => new Promise(() => {});
      (window as any).__settings.useGuideStore.setState({
        allChannels: Array.from({ length: 1234 }, (_, i) => ({
          id: `m3u-${i}`,
          name: `C${i}`,
          number: i,
          streamUrl: 'http://x',
        })),
      });
    }, NOTES);
    await mount(page, { defaultTab: 'about' });
    expect(await page.locator('.about-version').innerText()).toBe('Version 0.5.9');
    expect(await page.locator('.about-stat-value').allInnerTexts()).toEqual(['1,234', '0', '0']);
    expect(
      await page
        .locator('.about-link a')
        .evaluate((a) => [a.textContent, a.getAttribute('target'), a.getAttribute('rel')]),
    ).toEqual(['velmora.app', '_blank', 'noopener']);
    await page.click('text=Check for Updates');
    await page.locator('text=Update available: v0.6.0').waitFor();
    expect(await page.locator('.update-notes li').allInnerTexts()).toEqual([
      'A faster guide',
      'Read the notes',
      '<img src=x onerror="window.__xss=1">',
    ]);
    expect(await page.locator('.update-notes img').count()).toBe(0);
    await page.screenshot({ path: path.join(SHOTS, 'about-available.png') });

    await page.click('text=Download & Install');
    await page.locator('text=Downloading update... The app will restart automatically.').waitFor();
    // Leaving the tab does not stop the install.
    await openTab(page, 'general');
    await page.evaluate(() => (window as any).__installed(null));
    await page.waitForFunction(() =>
      (window as any).__velmoraFakeBridge.calls.some((c: any) => c.cmd === 'plugin:process|restart'),
    );
    const cmds = (await fakeBridgeCalls(page)).map((c) => [c.cmd, (c.args as any)?.rid]);
    expect(cmds).toEqual([
      ['plugin:updater|check', undefined],
      ['plugin:resources|close', 1],
      ['plugin:updater|check', undefined],
      ['plugin:updater|download_and_install', 2],
      ['plugin:resources|close', 2],
      ['plugin:process|restart', undefined],
    ]);
    expect(await page.evaluate(() => (window as any).__xss)).toBeUndefined();
    await page.close();
  });

  it('shows the latest-version, failure and retry states', async () => {
    const { page } = await settingsPage();
    await mount(page, { defaultTab: 'about' });
    await page.click('text=Check for Updates');
    await page.locator("text=You're on the latest version!").waitFor();
    expect(await page.locator('.about-update button').count()).toBe(0);

    await page.evaluate(
      () => ((window as any).__fake['plugin:updater|check'] = () => Promise.reject('error sending request')),
    );
    await openTab(page, 'general');
    await openTab(page, 'about');
    await page.click('text=Check for Updates');
    await page.locator('.about-update-error').waitFor();
    expect(await page.locator('.about-update-error').innerText()).toBe('Check failed');
    await page.evaluate(() => ((window as any).__fake['plugin:updater|check'] = () => null));
    await page.click('text=Try Again');
    await page.locator("text=You're on the latest version!").waitFor();
    await page.close();
  });

  it('ends a failed install in the error state, where Try Again checks instead of installing', async () => {
    const { page } = await settingsPage();
    await page.evaluate(() => {
      const fake = (window as any).__fake;
      fake['plugin:updater|check'] = () => ({
        rid: 3,
        currentVersion: '0.5.9',
        version: '0.6.0',
        date: null,
        body: null,
        rawJson: {},
      });
      fake['plugin:updater|download_and_install'] = () => Promise.reject('Failed to install .deb package');
    });
    await mount(page, { defaultTab: 'about' });
    await page.click('text=Check for Updates');
    expect(await page.locator('.update-notes').count()).toBe(0);
    await page.click('text=Download & Install');
    await page.locator('.about-update-error').waitFor();
    expect(await page.locator('.about-update-error').innerText()).toBe('Install failed');
    await page.click('text=Try Again');
    await page.locator('text=Update available: v0.6.0').waitFor();
    const cmds = (await fakeBridgeCalls(page)).map((c) => c.cmd).filter((c) => c !== 'plugin:resources|close');
    expect(cmds).toEqual([
      'plugin:updater|check',
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:updater|check',
    ]);
    await page.close();
  });

  it('says "You\'re on the latest version!" when the install\'s own check finds the update withdrawn', async () => {
    const { page } = await settingsPage();
    await page.evaluate(() => {
      let n = 0;
      (window as any).__fake['plugin:updater|check'] = () =>
        ++n === 1 ? { rid: 1, currentVersion: '0.5.9', version: '0.6.0', date: null, body: null, rawJson: {} } : null;
    });
    await mount(page, { defaultTab: 'about' });
    await page.click('text=Check for Updates');
    await page.click('text=Download & Install');
    await page.locator("text=You're on the latest version!").waitFor();
    expect((await fakeBridgeCalls(page)).map((c) => c.cmd)).not.toContain('plugin:updater|download_and_install');
    await page.close();
  });

  it('joins a start-up check that is still running instead of calling the shell again', async () => {
    const { page } = await settingsPage();
    await page.evaluate(() => {
      (window as any).__fake['plugin:updater|check'] = () => new Promise((r) => ((window as any).__answer = r));
      (window as any).__startup = (window as any).__settings.updates.checkForUpdate();
    });
    await mount(page, { defaultTab: 'about' });
    await page.click('text=Check for Updates');
    expect(await page.locator('.about-update').innerText()).toBe('Checking for updates...');
    await page.evaluate(() =>
      (window as any).__answer({
        rid: 8,
        currentVersion: '0.5.9',
        version: '0.7.0',
        date: null,
        body: '',
        rawJson: {},
      }),
    );
    await page.locator('text=Update available: v0.7.0').waitFor();
    expect((await fakeBridgeCalls(page)).filter((c) => c.cmd === 'plugin:updater|check')).toHaveLength(1);
    await page.close();
  });
});
