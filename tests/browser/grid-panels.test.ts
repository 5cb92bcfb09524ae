// Programme detail and channel information panels, the filter bar and the guide's keys in
// Chromium, over the fixture server's guide with a fixed clock.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { at, useGridEnv } from './grid-env';

const { gridPage, shot } = useGridEnv();

const text = (page: Page, selector: string) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
const reminderIds = (page: Page) =>
  page.evaluate(() => (window as any).__grid.reminders.getReminders().map((r: any) => r.id));

/** Opens the detail panel for alpha's programme starting at `start` through the store. */
async function openDetail(page: Page, start: number) {
  await page.evaluate((s) => {
    const g = (window as any).__grid;
    const state = g.store.getState();
    const alpha = state.channels[0];
    const program = state.programsByChannel.get(alpha.epgId).find((p: any) => p.startTime === s);
    state.selectProgram(program, alpha);
  }, start);
  await page.waitForSelector('.epg-detail-panel');
}

describe('programme detail', () => {
  it('live, past and future programmes offer their actions', async () => {
    const { page } = await gridPage();
    await page.click('.epg-program-block[title="Live Match"]');
    await page.waitForSelector('.epg-detail-panel');
    await shot(page, 'detail-live');
    expect(await text(page, '.epg-live-badge')).toEqual(['LIVE']);
    expect(await text(page, '.epg-category-badge')).toEqual(['Sports']);
    expect(await text(page, '.epg-detail-time')).toEqual(['1:05 PM - 3:00 PM115 min']);
    expect(await text(page, '.epg-detail-description')).toEqual(['Two teams <b>play</b> & one wins.']); // as text, never markup
    expect(await page.$$('.epg-detail-progress-bar')).toHaveLength(1);
    expect(await text(page, '.epg-detail-actions button')).toEqual(['Watch Now', '📺 Follow Show']);
    // the Watch button has the focus; the card keeps it when plain text is clicked
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('epg-detail-watch');
    await page.click('.epg-detail-title');
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('epg-detail-panel');
    const flags = () => page.evaluate(() => (window as any).__grid.store.getState().showWithGuideOnly);
    await page.keyboard.press('g');
    expect(await flags()).toBe(false); // the guide's keys do not act behind the panel
    await page.keyboard.press('Escape');
    expect(await page.$$('.epg-detail-overlay')).toHaveLength(0);
    // the focus is back on the block that opened the panel, and the guide's keys act again
    expect(await page.evaluate(() => (document.activeElement as HTMLElement)?.title)).toBe('Live Match');
    await page.keyboard.press('g');
    expect(await flags()).toBe(true);
    await page.keyboard.press('g');

    await openDetail(page, at(6));
    expect(await page.$$('.epg-live-badge')).toHaveLength(0);
    expect(await text(page, '.epg-detail-actions button')).toEqual(['Watch Now', '📺 Follow Show']);
    await page.click('.epg-detail-watch');
    expect(await page.$$('.epg-detail-overlay')).toHaveLength(0);
    expect(await page.evaluate(() => (window as any).__grid.events.played)).toHaveLength(1);

    await openDetail(page, at(15));
    expect(await text(page, '.epg-detail-actions button')).toEqual(['Watch Now', '🔕 Remind Me', '📺 Follow Show']);
    await page.click('.epg-detail-remind >> text=Remind Me');
    expect(await text(page, '.epg-detail-remind.active')).toEqual(['🔔 Reminder Set']);
    const alphaId = await page.evaluate(() => (window as any).__grid.store.getState().channels[0].id);
    expect(await reminderIds(page)).toEqual([`${alphaId}-${at(15)}`]);
    // the grid's bell appears once the panel tells the host
    expect(await page.$$('.epg-program-block[title="Evening Show"] .epg-program-reminder')).toHaveLength(1);
    await page.click('.epg-detail-remind >> text=Reminder Set');
    expect(await reminderIds(page)).toEqual([]);
    await page.click('.epg-detail-close');
    await page.close();
  });

  it('reads the reminder and follow marks again when it shows another programme', async () => {
    const { page } = await gridPage();
    await page.evaluate((s) => {
      const g = (window as any).__grid;
      const alpha = g.store.getState().channels[0];
      g.reminders.addReminder('Evening Show', alpha.name, alpha.id, s, s + 3_600_000);
    }, at(15));
    await openDetail(page, at(15));
    expect(await text(page, '.epg-detail-remind')).toEqual(['🔔 Reminder Set', '📺 Follow Show']);
    await openDetail(page, at(16)); // the panel stays open and shows Late Show
    expect(await text(page, '.epg-detail-title')).toEqual(['Late Show']);
    expect(await text(page, '.epg-detail-remind')).toEqual(['🔕 Remind Me', '📺 Follow Show']);
    await openDetail(page, at(15));
    expect(await text(page, '.epg-detail-remind')).toEqual(['🔔 Reminder Set', '📺 Follow Show']);
    await page.close();
  });

  it('following creates reminders for the future airings; unfollowing removes them', async () => {
    const { page, log } = await gridPage();
    await openDetail(page, at(15));
    await page.click('.epg-detail-remind >> text=Follow Show');
    expect(await text(page, '.epg-detail-remind')).toEqual(['🔔 Reminder Set', '📺 Following']);
    const alphaId = await page.evaluate(() => (window as any).__grid.store.getState().channels[0].id);
    expect((await reminderIds(page)).sort()).toEqual([at(15), at(18), at(20)].map((t) => `${alphaId}-${t}`).sort());
    expect(log).toContain('[log] [Follow] Immediately created 3 reminders for "Evening Show"');
    await page.click('.epg-detail-remind >> text=Following');
    expect(await text(page, '.epg-detail-remind')).toEqual(['🔕 Remind Me', '📺 Follow Show']);
    expect(await reminderIds(page)).toEqual([]);
    expect(await page.evaluate(() => (window as any).__grid.reminders.getFollows())).toEqual([]);
    await page.close();
  });
});

describe('channel information', () => {
  it('shows now, minutes left, up next and the tags; a channel without guide data says so', async () => {
    const { page } = await gridPage();
    await page.click('.epg-channel-item >> text=Alpha One');
    await page.waitForSelector('.channel-info-panel');
    await shot(page, 'channel-info');
    expect(await text(page, '.channel-info-name')).toEqual(['Ch. 1Alpha One']);
    expect(await text(page, '.channel-info-category')).toEqual(['Entertainment']);
    expect(await text(page, '.channel-info-tags .channel-tag')).toEqual(['FHD']);
    expect(await text(page, '.channel-info-now .channel-info-prog-title')).toEqual(['Live Match']);
    expect(await text(page, '.channel-info-prog-remaining')).toEqual(['23 min left']);
    expect(await text(page, '.channel-info-next .channel-info-prog-title')).toEqual(['Evening Show']);
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('epg-detail-watch');
    // plain text keeps the focus in the card; the guide's keys stay quiet
    await page.click('.channel-info-section-label >> nth=0');
    expect(await page.evaluate(() => (window as any).__grid.guideOwnsKeyboard())).toBe(false);
    await page.click('.epg-detail-overlay', { position: { x: 5, y: 5 } });
    expect(await page.$$('.channel-info-panel')).toHaveLength(0);

    await page.click('.epg-channel-item >> text=No Data Channel');
    expect(await text(page, '.channel-info-no-data')).toEqual(['No guide data available']);
    expect(await page.$$('.channel-info-next')).toHaveLength(0);
    await page.click('.epg-detail-watch');
    expect(await page.$$('.channel-info-panel')).toHaveLength(0);
    await page.close();
  });
});

describe('filter bar', () => {
  it('picks a region, searches its categories and steps back with Escape', async () => {
    const { page } = await gridPage();
    await page.click('.epg-filter-toggle');
    expect(await text(page, '.epg-filter-region-name')).toEqual([
      'All Channels',
      'United States',
      'UK & Ireland',
      'Western Europe',
    ]);
    expect(await text(page, '.epg-filter-region-count')).toEqual(['2 categories', '2 categories', '1 categories']);
    await page.click('.epg-filter-region-card >> text=UK & Ireland');
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('epg-filter-search');
    expect(await text(page, '.epg-filter-category-item')).toEqual(['All UK & Ireland', 'Entertainment', 'Sport']);
    await page.keyboard.type('sport');
    expect(await text(page, '.epg-filter-category-item')).toEqual(['All UK & Ireland', 'Sport']);
    await page.fill('.epg-filter-search', 'uk');
    expect(await text(page, '.epg-filter-category-item')).toEqual(['All UK & Ireland']);
    expect(await text(page, '.epg-filter-no-results')).toEqual(['No matching categories']);
    await shot(page, 'filter-categories');
    await page.keyboard.press('Escape');
    expect(await page.$$('.epg-filter-regions')).toHaveLength(1);
    await page.keyboard.press('Escape');
    expect(await page.$$('.epg-filter-dropdown')).toHaveLength(0);

    await page.click('.epg-filter-toggle');
    await page.click('.epg-filter-region-card >> text=UK & Ireland');
    await page.click('.epg-filter-category-item >> text=Sport');
    expect(await text(page, '.epg-filter-toggle')).toEqual(['☰UK & Ireland › Sport▼']);
    expect(await page.evaluate(() => (window as any).__grid.store.getState().channels.map((c: any) => c.name))).toEqual(
      ['Gamma Sport HD'],
    );
    // a category of another region selects that region with it
    await page.click('.epg-filter-toggle');
    await page.click('.epg-filter-region-card >> text=United States');
    await page.click('.epg-filter-category-item >> text=Movies');
    expect(
      await page.evaluate(() => {
        const s = (window as any).__grid.store.getState();
        return [s.selectedRegion, s.selectedCategory];
      }),
    ).toEqual(['us', 'US| Movies']);
    await page.click('.epg-filter-toggle');
    await page.click('.epg-filter-region-card >> text=United States');
    await page.click('.epg-filter-category-item >> text=All United States');
    expect(await text(page, '.epg-filter-toggle')).toEqual(['☰United States (all)▼']);
    // a mousedown outside closes it
    await page.click('.epg-filter-toggle');
    await page.mouse.click(900, 500);
    expect(await page.$$('.epg-filter-dropdown')).toHaveLength(0);
    await page.close();
  });
});

describe('guide keys in the page', () => {
  it('arrows move the focus and keep it in view; Enter opens the detail; text fields keep their letters', async () => {
    const { page } = await gridPage();
    const view = () =>
      page.evaluate(() => {
        const el = document.querySelector<HTMLElement>('.epg-scroll-container')!;
        const s = (window as any).__grid.store.getState();
        return {
          left: el.scrollLeft,
          top: el.scrollTop,
          width: el.clientWidth,
          height: el.clientHeight,
          row: s.focusedChannelIndex,
          id: s.focusedProgramId,
        };
      });
    const ws = at(8);
    const X = (t: number) => ((t - ws) / 60_000) * 4;
    // focus starts on alpha's live programme; moving right three times reaches "  evening show " (18:00–19:00)
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    let v = await view();
    expect(v.id).toMatch(new RegExp(`-${at(18)}$`));
    expect(v.left).toBeCloseTo(X(at(19)) - (v.width - 200) + 20, 3);
    // back left onto Live Match (13:05), which starts left of the view: its start goes 20 px inside
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowLeft');
    v = await view();
    expect(v.id).toMatch(new RegExp(`-${at(13, 5)}$`));
    expect(v.left).toBeCloseTo(X(at(13, 5)) - 20, 3);
    // PageDown three times: the focus row's bottom sits at the view's bottom
    for (let i = 0; i < 3; i++) await page.keyboard.press('PageDown');
    v = await view();
    expect(v.row).toBe(30);
    expect(v.top).toBe(30 * 60 + 40 + 60 - v.height);
    await page.keyboard.press('t');
    v = await view();
    expect([v.row, v.top]).toEqual([0, 0]);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.epg-detail-panel');
    await page.keyboard.press('Escape');
    expect(await page.$$('.epg-detail-panel')).toHaveLength(0);
    // Enter on a focused button presses that button
    await page.focus('.epg-filter-toggle');
    await page.keyboard.press('Enter');
    expect(await page.$$('.epg-filter-dropdown')).toHaveLength(1);
    expect(await page.$$('.epg-detail-panel')).toHaveLength(0);
    await page.click('.epg-filter-region-card >> text=UK & Ireland');
    await page.keyboard.type('vgh');
    expect(
      await page.evaluate(() => {
        const s = (window as any).__grid.store.getState();
        return [s.showFavoritesOnly, s.showWithGuideOnly, s.showHDOnly];
      }),
    ).toEqual([false, false, false]);
    // the guide's own shortcuts still reach the screen: search, then quick tune
    await page.keyboard.press('Control+f');
    await page.waitForSelector('.epg-search.open .epg-search-input');
    await page.keyboard.press('Control+Space');
    await page.waitForSelector('.channel-search-overlay');
    await page.close();
  });
});
