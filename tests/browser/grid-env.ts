// Shared set-up of the grid's browser tests: the grid page built once per file, the fixture
// IPTV server with the grid's playlist and guide, and one Chromium.
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
import { startIptvServer, type IptvServer } from '../fixtures/iptv-server/server';
import { NOW, guideXml, playlist } from './grid-fixture';
import { collectConsole } from './lib/chromium';
import { useTestPages } from './lib/test-pages';

export { NOW };
export const at = (h: number, m = 0) => Date.UTC(2026, 5, 10, h, m);

const SHOTS = process.env.VELMORA_SCREENSHOTS ?? path.join(tmpdir(), 'velmora-grid-shots');

export function useGridEnv() {
  const env = useTestPages(['grid']);
  let iptv: IptvServer;

  beforeAll(async () => {
    iptv = await startIptvServer();
    iptv.setPlaylist('grid.m3u', playlist(iptv.url));
    iptv.setGuide('grid.xml', guideXml());
  });

  afterAll(async () => {
    await iptv?.close();
  });

  /**
   * A page (1280×800 unless told), clock fixed at NOW in UTC, the fixture connection loaded, the
   * grid mounted. `clock: false` keeps the page's own clock, whose animation frames are real ones
   * (the fixed clock runs them from timers).
   */
  async function gridPage(
    options: { width?: number; height?: number; mount?: boolean; clock?: boolean } = {},
  ): Promise<{ page: Page; log: string[] }> {
    const page = await env.browser.newPage();
    const log = collectConsole(page);
    await page.setViewportSize({ width: options.width ?? 1280, height: options.height ?? 800 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTimezoneOverride', { timezoneId: 'UTC' });
    if (options.clock !== false) await page.clock.setFixedTime(NOW);
    await page.goto(`${env.app.url}/grid.html`);
    await page.waitForFunction(() => document.title === 'grid ready');
    // each page starts with empty storage
    await page.evaluate(() => localStorage.clear());
    const loaded = await page.evaluate(
      ([p, g]) => (window as any).__grid.loadFromServer(p, g),
      [`${iptv.url}/playlists/grid.m3u`, `${iptv.url}/guides/grid.xml`],
    );
    expect(loaded.channels).toBe(35);
    if (options.mount !== false) {
      await page.evaluate(() => (window as any).__grid.mount());
      await settle(page);
    }
    return { page, log };
  }

  /**
   * Waits until a scroll and the render it asks for have happened: the scroll event and its frame,
   * the render task React schedules after it, and two more frames.
   */
  async function settle(page: Page): Promise<void> {
    await page.evaluate(async () => {
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      await frames();
      await new Promise((r) => setTimeout(r, 0));
      await frames();
    });
  }

  async function shot(page: Page, name: string): Promise<void> {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
  }

  return { gridPage, settle, shot };
}
