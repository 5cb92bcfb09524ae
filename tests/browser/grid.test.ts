// The guide grid in Chromium, with a fixed clock and the fixture server's playlist and guide:
// geometry, windowing, no-data blocks, markers, the column kept beside its rows, and the
// visible range following resizes.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { NOW, at, useGridEnv } from './grid-env';

const { gridPage, settle, shot } = useGridEnv();

/** Geometry of the scroll container and of every drawn block, relative to the content box. */
async function layout(page: Page) {
  return page.evaluate(() => {
    const el = document.querySelector<HTMLElement>('.epg-scroll-container')!;
    const box = el.firstElementChild!.getBoundingClientRect();
    const t = (window as any).__grid.timeline;
    const now = Date.now();
    const windowStart = t.guideWindowStart(now);
    const range = t.visibleRangeOf(el, windowStart);
    const rows = [...document.querySelectorAll<HTMLElement>('.epg-grid-row')].map((row) => {
      const r = row.getBoundingClientRect();
      return {
        top: r.top - box.top,
        blocks: [...row.querySelectorAll<HTMLElement>('.epg-program-block, .epg-no-data-block')].map((b) => {
          const rect = b.getBoundingClientRect();
          const title = b.querySelector<HTMLElement>('.epg-program-title, .epg-no-data-text')!;
          return {
            cls: b.className,
            text: title.textContent,
            x: rect.left - box.left,
            width: rect.width,
            indent: parseFloat(getComputedStyle(title).marginLeft) || 0,
            tooltip: b.title,
          };
        }),
      };
    });
    return {
      scrollLeft: el.scrollLeft,
      scrollTop: el.scrollTop,
      clientWidth: el.clientWidth,
      clientHeight: el.clientHeight,
      windowStart,
      range,
      rows,
    };
  });
}

const X = (time: number, windowStart: number) => ((time - windowStart) / 60_000) * 4;

describe('grid geometry and windowing', () => {
  it('places blocks by time, widens short ones, indents titles that began left of the view', async () => {
    const { page, log } = await gridPage();
    await shot(page, 'grid-now');
    // alpha's logo does not load: the image hides itself instead of showing a broken icon
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('img.epg-channel-logo')!).display === 'none',
    );
    expect(await page.$$('.epg-channel-item img')).toHaveLength(1); // channels without a logo have none
    const l = await layout(page);
    // Scrolled to now: the current time sits a quarter of the timeline in.
    expect(l.scrollLeft).toBeCloseTo(X(NOW, l.windowStart) - (l.clientWidth - 200) / 4, 0);
    const alpha = l.rows[0].blocks;
    // The programmes that end before the visible range are not in the document.
    expect(alpha.map((b) => b.text)).toEqual(['Live Match', 'Evening Show', 'Late Show']);
    const live = alpha[0];
    expect(live.x).toBeCloseTo(200 + X(at(13, 5), l.windowStart), 3);
    expect(live.width).toBeCloseTo(X(at(15), at(13, 5)), 3);
    expect(live.cls).toContain('now-playing');
    expect(live.tooltip).toBe('Live Match');
    // began before the left edge: the title starts at the left edge of the visible area
    expect(live.indent).toBeCloseTo(l.scrollLeft - X(at(13, 5), l.windowStart), 3);
    expect(alpha[1].indent).toBe(0);
    // gamma's programme began hours before the view
    const gamma = l.rows[1].blocks[0];
    expect(gamma.text).toBe('Marathon Coverage');
    expect(gamma.x).toBeCloseTo(200 + X(at(10), l.windowStart), 3);
    expect(gamma.indent).toBeCloseTo(l.scrollLeft - X(at(10), l.windowStart), 3);
    // every drawn block overlaps the visible range, on every row
    for (const row of l.rows) {
      for (const b of row.blocks) {
        expect(b.x - 200 + b.width).toBeGreaterThan(l.scrollLeft);
        expect(b.x - 200).toBeLessThan(l.scrollLeft + l.clientWidth - 200);
      }
    }
    // duplicate programme ids draw both programmes without key warnings
    expect(l.rows[2].blocks.map((b) => b.text).slice(0, 2)).toEqual(['Twin A', 'Twin B']);
    expect(log.filter((line) => /same key|unique "key"/.test(line))).toEqual([]);

    // Scrolled back to 12:50: the five-minute programme is drawn 40 px wide, and the one that
    // began at 06:00 keeps its title at the left edge.
    await page.evaluate(
      (left) => {
        document.querySelector<HTMLElement>('.epg-scroll-container')!.scrollLeft = left;
      },
      X(at(12, 50), l.windowStart),
    );
    await settle(page);
    await page.waitForFunction(
      () => document.querySelector('.epg-grid-row .epg-program-block')?.getAttribute('title') === 'Early Block',
    );
    const back = await layout(page);
    const [early, five] = back.rows[0].blocks;
    expect(early.text).toBe('Early Block');
    expect(early.indent).toBeCloseTo(back.scrollLeft - X(at(6), l.windowStart), 3);
    expect(five.text).toBe('Five Minutes');
    expect(five.x).toBeCloseTo(200 + X(at(13), l.windowStart), 3);
    expect(five.width).toBe(40);
    await page.close();
  });

  it('no-data blocks span the visible range, follow a horizontal scroll, and play only with a stream', async () => {
    const { page } = await gridPage({ mount: false });
    // a channel without a stream URL joins the list
    await page.evaluate(() => {
      const g = (window as any).__grid;
      const s = g.store.getState();
      s.setEPGData({
        channels: [...s.allChannels, { id: 'm3u-999', name: 'Silent', streamUrl: '', number: 0, group: 'US| News' }],
        programs: s.programsByChannel,
      });
      g.mount();
    });
    await settle(page);
    const texts = async () => {
      const l = await layout(page);
      return { l, blocks: l.rows.flatMap((r) => r.blocks.filter((b) => b.cls.includes('epg-no-data-block'))) };
    };
    let { l, blocks } = await texts();
    expect(blocks).toHaveLength(1); // the silent channel is row 35, out of view
    expect(blocks[0].text).toBe('No Guide Data — Watch Channel');
    expect(blocks[0].x).toBeCloseTo(200 + l.scrollLeft, 3);
    expect(blocks[0].width).toBeCloseTo(l.clientWidth - 200, 3);
    await page.evaluate(() => {
      const el = document.querySelector<HTMLElement>('.epg-scroll-container')!;
      el.scrollLeft -= 600;
      el.scrollTop = el.scrollHeight;
    });
    await settle(page);
    ({ l, blocks } = await texts());
    expect(blocks.map((b) => b.text)).toEqual(
      ['No Guide Data — Watch Channel', 'No Guide Data'].slice(blocks.length === 2 ? 0 : 1),
    );
    for (const b of blocks) {
      expect(b.x).toBeCloseTo(200 + l.scrollLeft, 3);
      expect(b.width).toBeCloseTo(l.clientWidth - 200, 3);
    }
    await page.click('.epg-no-data-block >> text=No Guide Data');
    expect(await page.evaluate(() => (window as any).__grid.events.played)).toEqual([]);
    await page.evaluate(() => {
      document.querySelector<HTMLElement>('.epg-scroll-container')!.scrollTop = 0;
    });
    await settle(page);
    await page.click('.epg-no-data-block');
    const noData = await page.evaluate(() => (window as any).__grid.store.getState().channels[3]);
    expect(noData.name).toBe('No Data Channel');
    expect(await page.evaluate(() => (window as any).__grid.events.played)).toEqual([noData.id]);
    await page.close();
  });

  it('keeps the channel column beside its rows while scrolling', async () => {
    const { page } = await gridPage();
    for (const top of [0, 333, 1111]) {
      const pairs = await page.evaluate(async (y) => {
        const el = document.querySelector<HTMLElement>('.epg-scroll-container')!;
        el.scrollTop = y;
        el.scrollLeft += 97;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const items = [...document.querySelectorAll<HTMLElement>('.epg-channel-item')];
        const rows = [...document.querySelectorAll<HTMLElement>('.epg-grid-row')];
        const cont = el.getBoundingClientRect();
        return {
          items: items.map((i) => [i.getBoundingClientRect().top, i.getBoundingClientRect().height]),
          rows: rows.map((r) => [r.getBoundingClientRect().top, r.getBoundingClientRect().height]),
          itemLeft: items[0].getBoundingClientRect().left - cont.left,
        };
      }, top);
      expect(pairs.items).toEqual(pairs.rows);
      expect(pairs.itemLeft).toBe(0); // sticky to the left edge
    }
    await shot(page, 'grid-scrolled');
    await page.close();
  });
});

describe('markers', () => {
  it("marks reminded and followed airings on the follow's own channel only, the bell winning", async () => {
    const { page } = await gridPage({ mount: false });
    await page.evaluate(
      ([a, b]) => {
        const g = (window as any).__grid;
        const channels = g.store.getState().channels;
        const alpha = channels[0];
        g.reminders.addReminder('Evening Show', alpha.name, alpha.id, a, b);
        g.reminders.followShow('  EVENING show ', alpha.id, alpha.name);
        g.mount();
      },
      [at(15), at(16)],
    );
    await settle(page);
    const marks = () =>
      page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>('.epg-program-block')]
          .map((b) => ({
            title: b.title,
            row: Number(b.closest<HTMLElement>('.epg-grid-row')!.style.top.replace('px', '')),
            bell: b.querySelectorAll('.epg-program-reminder').length,
            tv: b.querySelectorAll('.epg-program-followed').length,
          }))
          .filter((m) => m.bell + m.tv > 0 || /evening show/i.test(m.title)),
      );
    // row tops: alpha 40, delta 280
    expect(await marks()).toEqual([
      { title: 'Evening Show', row: 40, bell: 1, tv: 0 },
      { title: 'Evening Show', row: 280, bell: 0, tv: 0 },
    ]);
    await page.evaluate(
      (left) => {
        document.querySelector<HTMLElement>('.epg-scroll-container')!.scrollLeft = left;
      },
      ((at(17, 30) - at(8)) / 60_000) * 4,
    );
    // The virtualiser draws the newly scrolled columns from its scroll listener: on a busy
    // machine that can take more than the frames settle() waits for.
    await expect.poll(marks).toEqual([
      { title: '  evening show ', row: 40, bell: 0, tv: 1 },
      { title: 'EVENING SHOW', row: 40, bell: 0, tv: 1 },
    ]);
    await shot(page, 'grid-markers');
    await page.close();
  });
});

describe('the visible range follows changes without a scroll', () => {
  const noDataWidth = (page: Page) =>
    page.evaluate(() => {
      const el = document.querySelector<HTMLElement>('.epg-scroll-container')!;
      const block = document.querySelector<HTMLElement>('.epg-no-data-block');
      return { block: block?.getBoundingClientRect().width ?? -1, timeline: el.clientWidth - 200 };
    });

  it('fills the new area after the window grows', async () => {
    const { page } = await gridPage({ width: 800, height: 600 });
    let w = await noDataWidth(page);
    expect(w.block).toBeCloseTo(w.timeline, 3);
    await page.setViewportSize({ width: 1600, height: 900 });
    await settle(page);
    await settle(page);
    w = await noDataWidth(page);
    expect(w.timeline).toBeGreaterThan(1300);
    expect(w.block).toBeCloseTo(w.timeline, 3);
    // the rows' blocks reach the new right edge too
    const rightmost = await page.evaluate(() => {
      const el = document.querySelector<HTMLElement>('.epg-scroll-container')!;
      const right = el.getBoundingClientRect().left + el.clientWidth;
      const row = document.querySelectorAll<HTMLElement>('.epg-grid-row')[5];
      return (
        Math.max(...[...row.querySelectorAll('.epg-program-block')].map((b) => b.getBoundingClientRect().right)) - right
      );
    });
    expect(rightmost).toBeGreaterThanOrEqual(0);
    await shot(page, 'grid-resized');
    await page.close();
  });

  it('fills the visible width when an empty channel list fills', async () => {
    const { page } = await gridPage({ mount: false });
    await page.evaluate(() => {
      const g = (window as any).__grid;
      const s = g.store.getState();
      const keep = { channels: s.allChannels, programs: s.programsByChannel };
      g.store.getState().setEPGData({ channels: [], programs: new Map() });
      g.mount();
      (window as any).__keep = keep;
    });
    await settle(page);
    await page.evaluate(() => {
      const g = (window as any).__grid;
      g.store.getState().setEPGData((window as any).__keep);
    });
    await settle(page);
    const w = await noDataWidth(page);
    expect(w.block).toBeCloseTo(w.timeline, 3);
    await page.close();
  });
});
