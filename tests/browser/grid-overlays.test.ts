// The overlays over the guide in Chromium, driven by real mouse and key events: quick tune keeps
// the keyboard, backdrops close only on a click of their own, a focused toast keeps its Escape,
// the settings page follows a second request for a tab, and the fullscreen fade animates.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useGridEnv } from './grid-env';

const { gridPage, shot } = useGridEnv();

const count = (page: Page, selector: string) => page.locator(selector).count();
const guideState = (page: Page) =>
  page.evaluate(() => {
    const s = (window as any).__grid.store.getState();
    return { row: s.focusedChannelIndex, id: s.focusedProgramId, guideOnly: s.showWithGuideOnly };
  });

async function openQuickTune(page: Page, query: string): Promise<void> {
  await page.keyboard.press('/');
  await page.waitForFunction(() => document.activeElement?.classList.contains('channel-search-input'));
  if (query) await page.keyboard.type(query);
}

describe('quick tune', () => {
  it.each([
    ['its hint', '', '.channel-search-hint'],
    ['"No channels found"', 'zzzz', '.channel-search-empty'],
    ['the "Recently Watched" label', '', '.channel-search-section-label'],
    ['its padding', '', '.channel-search-overlay'],
  ])('keeps the keyboard after a click on %s', async (_what, query, target) => {
    const { page } = await gridPage();
    await page.evaluate(() => {
      const id = (window as any).__grid.store.getState().channels[2].id;
      localStorage.setItem('velmora-recently-watched', JSON.stringify([{ channelId: id, timestamp: 1 }]));
    });
    await openQuickTune(page, query);
    await page.click(target, { position: { x: 3, y: 3 } });
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('channel-search-overlay');
    const before = await guideState(page);
    // the guide's keys do not act behind quick tune
    await page.keyboard.press('PageDown');
    await page.keyboard.press('g');
    expect(await guideState(page)).toEqual(before);
    expect(await count(page, '.epg-detail-panel')).toBe(0);
    // quick tune's own keys still work
    if (query === '') {
      await page.keyboard.press('ArrowDown');
      expect(await count(page, '.channel-search-item.selected')).toBe(1);
    }
    await page.keyboard.press('Escape');
    expect(await count(page, '.channel-search-backdrop')).toBe(0);
    await page.close();
  });
});

/** Presses inside `from`, releases at `to` (page coordinates), through real mouse events. */
async function drag(page: Page, from: { x: number; y: number }, to: { x: number; y: number }): Promise<void> {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2);
  await page.mouse.move(to.x, to.y);
  await page.mouse.up();
}

describe('backdrops', () => {
  const open: Record<string, (page: Page) => Promise<unknown>> = {
    detail: (page) => page.click('.epg-program-block[title="Live Match"]'),
    info: (page) => page.click('.epg-channel-item >> text=Alpha One'),
    'quick tune': (page) => openQuickTune(page, ''),
    help: (page) => page.keyboard.press('?'),
    settings: (page) => page.keyboard.press('s'),
  };
  it.each([
    ['the programme detail', 'detail', '.epg-detail-panel .epg-detail-title'],
    ['the channel information', 'info', '.channel-info-panel .channel-info-name'],
    ['quick tune', 'quick tune', '.channel-search-hint'],
    ['the shortcut help', 'help', '.shortcuts-title'],
    ['the settings page', 'settings', '.settings-sidebar-title'],
  ])('%s closes on a click of its backdrop, not on a drag across its edge', async (_what, name, text) => {
    const { page } = await gridPage();
    await open[name](page);
    await page.waitForSelector(text);
    const box = (await page.locator(text).boundingBox())!;
    const inside = { x: box.x + 2, y: box.y + box.height / 2 };
    const outside = { x: 4, y: 4 };
    // selecting the text and letting go over the backdrop, and the other way round
    await drag(page, inside, outside);
    expect(await count(page, text)).toBe(1);
    await drag(page, outside, inside);
    expect(await count(page, text)).toBe(1);
    await page.mouse.click(outside.x, outside.y);
    expect(await count(page, text)).toBe(0);
    await page.close();
  });
});

describe('a focused toast over a panel', () => {
  it.each([
    ['the settings page', 's', '.settings-page'],
    ['the programme detail', 'Enter', '.epg-detail-panel'],
    ['the shortcut help', '?', '.shortcuts-panel'],
  ])('over %s, Escape dismisses only the toast; the next one closes the panel', async (_what, key, panel) => {
    const { page } = await gridPage();
    await page.keyboard.press(key);
    await page.waitForSelector(panel);
    await page.evaluate(() => {
      const alpha = (window as any).__grid.store.getState().channels[0];
      (window as any).__grid.notify('Evening Show', 'Starts in 5 minutes', alpha.id, alpha.name);
    });
    await page.waitForSelector('.toast-watch');
    await page.focus('.toast-watch');
    await page.keyboard.press('Escape');
    expect([await count(page, '.toast-notification'), await count(page, panel)]).toEqual([0, 1]);
    await page.keyboard.press('Escape');
    expect(await count(page, panel)).toBe(0);
    await page.close();
  });
});

describe('settings opened again', () => {
  it('moves to the tab a second request asks for, also the one it opened at', async () => {
    const { page } = await gridPage();
    const active = () => page.locator('.settings-sidebar-item.active').getAttribute('data-tab');
    const ask = (tab: string) =>
      page.evaluate(
        (t) => document.dispatchEvent(new CustomEvent('velmora-open-settings', { detail: { tab: t } })),
        tab,
      );
    await ask('about');
    expect(await active()).toBe('about');
    await page.click('.settings-sidebar-item[data-tab="general"]');
    expect(await active()).toBe('general');
    await ask('about');
    expect(await active()).toBe('about');
    await ask('playback');
    expect(await active()).toBe('playback');
    // a request without a tab leaves the open page where it is
    await page.evaluate(() => document.dispatchEvent(new CustomEvent('velmora-open-settings', { detail: {} })));
    expect(await active()).toBe('playback');
    expect(await count(page, '.settings-page')).toBe(1);
    await page.close();
  });
});

describe('fullscreen fade', () => {
  it('fades the black layer in over 0.1 s instead of showing it at once', async () => {
    const { page } = await gridPage({ clock: false });
    const seen = await page.evaluate(async () => {
      const g = (window as any).__grid;
      // The window change waits until the screenshot is taken.
      const done = g.fadeTransition(() => new Promise((r) => ((window as any).__changeWindow = r)));
      const layer = await new Promise<HTMLElement>((resolve) => {
        const look = () => {
          const el = [...document.body.children].find(
            (e): e is HTMLElement => e instanceof HTMLElement && e.style.zIndex === '99999',
          );
          if (el && el.style.opacity === '1') resolve(el);
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      });
      const fades = layer.getAnimations() as CSSTransition[];
      const first = { properties: fades.map((a) => a.transitionProperty), opacity: getComputedStyle(layer).opacity };
      // held half way for the screenshot
      fades[0]?.pause();
      if (fades[0]) fades[0].currentTime = 50;
      const half = Number(getComputedStyle(layer).opacity);
      (window as any).__fade = { resume: () => fades[0]?.play(), done };
      return { ...first, half };
    });
    expect(seen.properties).toEqual(['opacity']);
    expect(Number(seen.opacity)).toBeLessThan(1);
    expect(seen.half).toBeGreaterThan(0.2);
    expect(seen.half).toBeLessThan(0.9);
    await shot(page, 'fullscreen-fade-half');
    await page.evaluate(async () => {
      const f = (window as any).__fade;
      f.resume();
      while (!(window as any).__changeWindow) await new Promise((r) => setTimeout(r, 10));
      (window as any).__changeWindow();
      await f.done;
    });
    expect(
      await page.evaluate(() => [...document.body.children].some((e) => (e as HTMLElement).style?.zIndex === '99999')),
    ).toBe(false);
    await page.close();
  });
});
