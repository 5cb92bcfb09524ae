// Reminders, toasts and the bell in Chromium with a fixed clock: when toasts appear and
// leave, where the keyboard focus goes, the bell's badge and list, and the timers released
// when the components unmount.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { collectConsole } from './lib/chromium';
import { useTestPages } from './lib/test-pages';

const MIN = 60_000;
const EIGHT_PM = Date.UTC(2026, 2, 2, 20, 0, 0);
/** 19:50:10: the checker's passes then fall on 19:54:40 and 19:55:10; reminders of 19:52 are due at once. */
const START = EIGHT_PM - 10 * MIN + 10_000;

const CHANNELS = [
  { id: 'm3u-0', name: 'BBC One', group: 'UK', streamUrl: 'http://127.0.0.1:9/bbc1.m3u8', number: 1 },
  { id: 'm3u-1', name: 'No Stream', group: 'UK', streamUrl: '', number: 2 },
];

/** React renders after the event that changed the state; a loaded machine may take a while. */
const soon = <T>(fn: () => Promise<T>) => expect.poll(fn, { timeout: 10_000 });

const env = useTestPages(['alerts']);

async function openScene(options: { storage?: Record<string, string> } = {}): Promise<{ page: Page; log: string[] }> {
  const page = await env.browser.newPage();
  const log = collectConsole(page);
  // The page's clock moves only when a test runs it, so a slow machine cannot add seconds.
  await page.clock.install({ time: START - 30_000 });
  await page.addInitScript((storage: Record<string, string>) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  }, options.storage ?? {});
  await page.goto(`${env.app.url}/alerts.html`);
  await page.waitForFunction(() => document.title === 'alerts ready');
  await page.clock.pauseAt(START);
  await page.evaluate((channels) => (window as any).__alerts.setChannels(channels), CHANNELS);
  return { page, log };
}

/** Adds reminders (title, channel index, start) and starts the checker. */
async function remind(page: Page, list: Array<[string, number, number]>): Promise<void> {
  await page.evaluate(
    ({ list, channels }) => {
      const r = (window as any).__alerts.reminders;
      for (const [title, i, start] of list)
        r.addReminder(title, channels[i].name, channels[i].id, start, start + 30 * 60_000);
      r.startReminderChecker();
    },
    { list, channels: CHANNELS },
  );
}

const toastTitles = (page: Page) => page.locator('.toast-title').allTextContents();
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return 'body';
    return `${el.className}:${el.textContent ?? ''}:${el.closest('.toast-notification')?.querySelector('.toast-title')?.textContent ?? ''}`;
  });

describe('toasts from reminders', () => {
  it('one toast at the right pass, on the badge within 5 s, closed after 20 s', async () => {
    const { page } = await openScene();
    await remind(page, [['The News', 0, EIGHT_PM]]);
    await page.clock.runFor(270_000); // 19:54:40: not yet due
    expect(await page.evaluate(() => (window as any).__alerts.notifications.getNotificationHistory().length)).toBe(0);
    await soon(() => toastTitles(page)).toEqual([]);
    await page.clock.runFor(30_000); // 19:55:10
    await soon(() => toastTitles(page)).toEqual(['The News']);
    expect(await page.locator('.toast-body').textContent()).toBe('Starting in 5 minutes on BBC One');
    expect(await page.locator('.toast-actions button').allTextContents()).toEqual(['Watch Now', 'Dismiss']);
    // the focus was free (the body), so the newest toast's Watch Now has it
    await soon(() => focused(page)).toBe('toast-watch:Watch Now:The News');

    await soon(() => page.locator('.notification-badge').count()).toBe(0);
    await page.clock.runFor(5000);
    expect(await page.locator('.notification-badge').textContent()).toBe('1');
    expect(await page.locator('.notification-bell').getAttribute('class')).toContain('has-unseen');

    await page.clock.runFor(14_000); // 19 s after it appeared
    await soon(() => toastTitles(page)).toEqual(['The News']);
    await page.clock.runFor(1500);
    await soon(() => toastTitles(page)).toEqual([]);
    await soon(() => focused(page)).toBe('body');
    await page.close();
  });

  it('Escape dismisses the focused toast without reaching the panel beneath', async () => {
    const { page } = await openScene();
    await remind(page, [['The News', 0, EIGHT_PM - 8 * MIN]]);
    await soon(() => focused(page)).toBe('toast-watch:Watch Now:The News');
    await page.keyboard.press('Escape');
    await soon(() => toastTitles(page)).toEqual([]);
    expect(await page.evaluate(() => (window as any).__alerts.windowEscapes())).toBe(0);
    await page.close();
  });

  it('two due reminders in one pass: two toasts, newest on top, dismissed one by one', async () => {
    const { page } = await openScene();
    await remind(page, [
      ['First', 0, EIGHT_PM - 8 * MIN],
      ['Second', 0, EIGHT_PM - 7 * MIN],
    ]);
    await soon(() => toastTitles(page)).toEqual(['First', 'Second']);
    const boxes = await page
      .locator('.toast-notification')
      .evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top));
    expect(boxes[1]).toBeLessThan(boxes[0]); // the newest stacks above
    const ids = await page.evaluate(() =>
      (window as any).__alerts.notifications.getNotificationHistory().map((e: any) => e.id),
    );
    expect(new Set(ids).size).toBe(2);

    await soon(() => focused(page)).toBe('toast-watch:Watch Now:Second');
    await page.keyboard.press('Escape');
    await soon(() => toastTitles(page)).toEqual(['First']);
    // the focus goes back to where the newest took it from: the earlier toast
    await soon(() => focused(page)).toBe('toast-watch:Watch Now:First');
    await page.locator('.toast-close').click();
    await soon(() => toastTitles(page)).toEqual([]);
    await page.close();
  });

  it('typing in a text field while a toast arrives keeps the keystrokes in the field', async () => {
    const { page } = await openScene();
    await remind(page, [['The News', 0, EIGHT_PM]]);
    await page.focus('#field');
    await page.keyboard.type('abc');
    await page.clock.runFor(300_000);
    await soon(() => toastTitles(page)).toEqual(['The News']);
    await page.waitForTimeout(300); // the card's focus effect has run by now
    await page.keyboard.type('def');
    await page.keyboard.press('Enter');
    expect(await page.inputValue('#field')).toBe('abcdef');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('field');
    expect(await page.evaluate(() => (window as any).__alerts.plays.length)).toBe(0);
    await page.close();
  });

  it('Watch Now plays the channel from the full list; a channel without a stream warns and stays', async () => {
    const { page, log } = await openScene();
    await remind(page, [
      ['Dead', 1, EIGHT_PM - 8 * MIN],
      ['Live', 0, EIGHT_PM - 7 * MIN],
    ]);
    await soon(() => focused(page)).toBe('toast-watch:Watch Now:Live');
    await page.keyboard.press('Enter'); // the newest toast's Watch Now
    await soon(() => page.evaluate(() => (window as any).__alerts.plays)).toEqual([
      [CHANNELS[0].streamUrl, 'BBC One', 'm3u-0'],
    ]);
    await soon(() => toastTitles(page)).toEqual(['Dead']);
    await page.locator('.toast-watch').click();
    await soon(() => toastTitles(page)).toEqual(['Dead']);
    await soon(async () => log.join('\n')).toContain(
      '[Toast] Watch failed: channelId="m3u-1", found=true, hasUrl=false, totalChannels=2',
    );
    await page.close();
  });

  it('a toast without a channel or action shows only OK and takes no focus', async () => {
    const { page } = await openScene();
    await page.evaluate(() => (window as any).__alerts.notifications.notify('Hello', 'Plain'));
    expect(await page.locator('.toast-actions button').allTextContents()).toEqual(['OK']);
    await soon(() => focused(page)).toBe('body');
    await page.close();
  });
});

describe('the update notice', () => {
  it('shows View Update and Dismiss, records the entry, and opens the about tab', async () => {
    const { page } = await openScene();
    await page.evaluate(() =>
      (window as any).__alerts.events.emitDocumentEvent('velmora-update-available', { version: '0.6.0' }),
    );
    await soon(() => toastTitles(page)).toEqual(['Update Available: v0.6.0']);
    expect(await page.locator('.toast-body').textContent()).toBe('A new version is ready to download and install.');
    expect(await page.locator('.toast-actions button').allTextContents()).toEqual(['View Update', 'Dismiss']);
    const history = await page.evaluate(() => (window as any).__alerts.notifications.getNotificationHistory());
    expect(history.map((e: any) => [e.title, e.body, e.channelId])).toEqual([
      ['Update Available: v0.6.0', 'A new version is ready to download and install.', undefined],
    ]);
    await soon(() => focused(page)).toBe('toast-watch:View Update:Update Available: v0.6.0');
    await page.keyboard.press('Enter');
    await soon(() => page.evaluate(() => (window as any).__alerts.settingsTabs)).toEqual(['about']);
    await soon(() => toastTitles(page)).toEqual([]);
    await page.close();
  });
});

describe('the bell', () => {
  async function withHistory(page: Page) {
    await page.evaluate((channels) => {
      const n = (window as any).__alerts.notifications;
      n.addNotificationHistory({
        title: 'Update Available: v0.6.0',
        body: 'A new version is ready to download and install.',
      });
      n.addNotificationHistory({
        title: 'Update Available: The Movie',
        body: 'Now playing on BBC One',
        channelId: channels[0].id,
        channelName: 'BBC One',
      });
      n.addNotificationHistory({ title: 'Gone', body: 'Now playing on X', channelId: 'm3u-99', channelName: 'X' });
    }, CHANNELS);
    await page.clock.runFor(5000);
  }

  it('opening shows the unseen entries highlighted once and clears the badge', async () => {
    const { page } = await openScene();
    await withHistory(page);
    expect(await page.locator('.notification-badge').textContent()).toBe('3');
    await page.locator('.notification-bell').click();
    await soon(() => page.locator('.notification-badge').count()).toBe(0);
    await soon(() => page.locator('.notification-item.unseen').count()).toBe(3);
    expect(await page.locator('.notification-item-title').allTextContents()).toEqual([
      'Gone',
      'Update Available: The Movie',
      'Update Available: v0.6.0',
    ]);
    expect(await page.locator('.notification-item-time').first().textContent()).toBe('Just now');
    await page.locator('.notification-bell').click();
    await soon(() => page.locator('.notification-panel').count()).toBe(0);
    await page.clock.runFor(60 * MIN);
    await page.locator('.notification-bell').click();
    await soon(() => page.locator('.notification-item.unseen').count()).toBe(0);
    expect(await page.locator('.notification-item-time').first().textContent()).toBe('1h ago');
    await page.close();
  });

  it('only the channel-less update entry gets Update; a programme titled like one gets Watch', async () => {
    const { page } = await openScene();
    await withHistory(page);
    await page.locator('.notification-bell').click();
    const buttons = await page
      .locator('.notification-item')
      .evaluateAll((items) =>
        items.map((i) => [...i.querySelectorAll('.notification-item-watch')].map((b) => b.textContent)),
      );
    expect(buttons).toEqual([['Watch'], ['Watch'], ['Update']]);
    await page.locator('.notification-item-watch', { hasText: 'Update' }).click();
    expect(await page.evaluate(() => (window as any).__alerts.settingsTabs)).toEqual(['about']);
    await soon(() => page.locator('.notification-panel').count()).toBe(0);
    await page.close();
  });

  it('Watch plays and closes; a missing channel warns and stays open', async () => {
    const { page, log } = await openScene();
    await withHistory(page);
    await page.locator('.notification-bell').click();
    await page.locator('.notification-item-watch').first().click();
    await soon(async () => log.join('\n')).toContain(
      '[NotificationBell] Watch failed: channelId="m3u-99", found=false, hasUrl=false, totalChannels=2',
    );
    await soon(() => page.locator('.notification-panel').count()).toBe(1);
    await page.locator('.notification-item-watch').nth(1).click();
    expect(await page.evaluate(() => (window as any).__alerts.plays)).toEqual([
      [CHANNELS[0].streamUrl, 'BBC One', 'm3u-0'],
    ]);
    await soon(() => page.locator('.notification-panel').count()).toBe(0);
    await page.close();
  });

  it('Escape and an outside press close the panel; Escape does not reach the window', async () => {
    const { page } = await openScene();
    await withHistory(page);
    await page.locator('.notification-bell').click();
    await page.keyboard.press('Escape');
    await soon(() => page.locator('.notification-panel').count()).toBe(0);
    expect(await page.evaluate(() => (window as any).__alerts.windowEscapes())).toBe(0);
    await page.keyboard.press('Escape'); // closed: Escape travels on as usual
    expect(await page.evaluate(() => (window as any).__alerts.windowEscapes())).toBe(1);
    await page.locator('.notification-bell').click();
    await page.mouse.click(5, 400);
    await soon(() => page.locator('.notification-panel').count()).toBe(0);
    await page.close();
  });

  it('Clear all empties the list; an empty history says so', async () => {
    const { page } = await openScene();
    await page.locator('.notification-bell').click();
    expect(await page.locator('.notification-empty').textContent()).toBe('No notifications yet');
    await soon(() => page.locator('.notification-clear').count()).toBe(0);
    await page.locator('.notification-bell').click();
    await withHistory(page);
    await page.locator('.notification-bell').click();
    await page.locator('.notification-clear').click();
    await soon(() => page.locator('.notification-empty').count()).toBe(1);
    expect(await page.evaluate(() => (window as any).__alerts.notifications.getNotificationHistory())).toEqual([]);
    await page.close();
  });
});

describe('lifecycle and look', () => {
  it('unmounting the host and the bell clears their timers', async () => {
    const { page } = await openScene();
    const before = await page.evaluate(() => (window as any).__alerts.liveTimers());
    await page.evaluate(() => {
      const a = (window as any).__alerts;
      a.notifications.notify('One', 'b');
      a.notifications.notify('Two', 'b');
    });
    await soon(() => toastTitles(page)).toEqual(['One', 'Two']);
    expect(await page.evaluate(() => (window as any).__alerts.liveTimers())).toBeGreaterThanOrEqual(before + 2);
    await page.evaluate(() => (window as any).__alerts.show(false));
    await page.waitForFunction(() => !document.querySelector('.notification-bell'));
    // React's own scheduling may hold a timer for a moment; ours must all be gone
    await page.clock.runFor(10);
    const after = await page.evaluate(() => (window as any).__alerts.liveTimers());
    expect(after).toBeLessThanOrEqual(Math.max(0, before - 1));
    await page.close();
  });

  it.each([
    ['no stored theme', {}, 'rgb(26, 26, 46)'],
    ['an unknown stored theme', { 'velmora-theme': 'sepia' }, 'rgb(26, 26, 46)'],
    ['the light theme', { 'velmora-theme': 'light' }, 'rgb(255, 255, 255)'],
  ])('with %s the toast and the panel are opaque', async (_what, storage, colour) => {
    const { page } = await openScene({ storage });
    await page.evaluate(() => (window as any).__alerts.theme.initTheme());
    await page.evaluate(() => (window as any).__alerts.notifications.notify('Hello', 'Plain'));
    await page.locator('.notification-bell').click();
    const backgrounds = await page.evaluate(() =>
      ['.toast-notification', '.notification-panel'].map(
        (s) => getComputedStyle(document.querySelector(s)!).backgroundColor,
      ),
    );
    expect(backgrounds).toEqual([colour, colour]);
    await page.close();
  });

  it('densities resize through the root class', async () => {
    const { page } = await openScene({ storage: { 'velmora-density': 'compact' } });
    const read = () =>
      page.evaluate(() => ({
        classes: document.documentElement.className,
        fontSize: getComputedStyle(document.documentElement).fontSize,
        rowHeight: (window as any).__alerts.theme.getRowHeight(),
      }));
    expect(await read()).toEqual({ classes: 'density-compact', fontSize: '13px', rowHeight: 40 });
    await page.evaluate(() => (window as any).__alerts.theme.setDensity('spacious'));
    expect(await read()).toEqual({ classes: 'density-spacious', fontSize: '18px', rowHeight: 80 });
    await page.close();
  });
});
