// Player screen speed figures with 10,000 channels, in Chromium against the fixture HLS
// stream: a quick-tune keystroke, opening the mini guide, and the longest main-thread task
// while the overlay plays with the settings panel open. Prints each figure beside its target.
import os from 'node:os';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, it } from 'vitest';
import { type IptvServer, startIptvServer } from '../tests/fixtures/iptv-server/server';
import { startTestPages, type TestPages } from '../tests/browser/lib/test-pages';

const CHANNELS = 10_000;
const HOUR = 3_600_000;

let iptv: IptvServer;
let env: TestPages;
let page: Page;

function report(what: string, runs: number[], targetMs: number): void {
  const sorted = [...runs].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const worst = sorted[sorted.length - 1];
  console.log(
    `${what}: median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms, best ${sorted[0].toFixed(1)} ms` +
      ` over ${runs.length} runs (target <= ${targetMs} ms)`,
  );
}

beforeAll(async () => {
  iptv = await startIptvServer();
  // The production build users run, not the development build Vitest's NODE_ENV would bundle.
  env = await startTestPages(
    ['player-screen'],
    { args: ['--autoplay-policy=no-user-gesture-required', '--disable-web-security'] },
    { production: true },
  );
  page = await env.browser.newPage();
  await page.goto(`${env.app.url}/player-screen.html`);
  await page.waitForFunction(() => document.title === 'player-screen ready');
  await page.evaluate(
    ({ base, count, hour }) => {
      const words = ['Sky', 'BBC', 'News', 'Sport', 'Movies', 'Kids', 'Discovery', 'Music', 'Cinema', 'Nature'];
      const channels = Array.from({ length: count }, (_, i) => ({
        id: `m3u-${i}`,
        name: `UK: ${words[i % 10]} ${words[(i >> 4) % 10]} ${i} HD`,
        number: i + 1,
        group: `UK| ${words[(i >> 2) % 10]}`,
        streamUrl: `${base}/hls/live/index.m3u8?ch=${i}`,
      }));
      const start = Date.now() - (Date.now() % hour) - 6 * hour;
      const programs = channels.map((c, i) => [
        c.id,
        Array.from({ length: 30 }, (_, k) => ({
          id: `${c.id}-${start + k * hour}`,
          channelId: c.id,
          title: `Programme ${i}.${k}`,
          startTime: start + k * hour,
          endTime: start + (k + 1) * hour,
          category: words[k % 10],
        })),
      ]);
      const p = (window as any).__player;
      p.setGuide(channels, programs);
      // some recently watched and favourite channels, as a user has
      for (let i = 0; i < 30; i++) p.store.getState().toggleFavorite(`m3u-${i * 97}`);
      p.mount(`m3u-${Math.floor(count / 2)}`);
    },
    { base: iptv.url, count: CHANNELS, hour: HOUR },
  );
  await page.waitForFunction(
    () => {
      const v = document.querySelector('video') as HTMLVideoElement | null;
      return !!v && v.currentTime > 0.3;
    },
    undefined,
    { timeout: 60000 },
  );
});

afterAll(async () => {
  await env?.close();
  await iptv?.close();
});

it('machine load', () => {
  console.log(
    `load average ${os
      .loadavg()
      .map((l) => l.toFixed(1))
      .join(' ')} on ${os.cpus().length} cores`,
  );
});

it('quick tune keystroke with 10,000 channels', async () => {
  await page.keyboard.press('/');
  await page.waitForFunction(() => document.activeElement?.classList.contains('channel-search-input'));
  const runs: number[] = [];
  for (const query of ['sport news', 'bbc 12', 'zzz', 'kids movies 9']) {
    runs.push(...(await page.evaluate((q) => (window as any).__player.typeQuickTune(q), query)));
    await page.evaluate(() => {
      const input = document.querySelector('.channel-search-input') as HTMLInputElement;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
  console.log(runs.map((r) => r.toFixed(0)).join(' '));
  report('quick tune keystroke, 10,000 channels', runs, 30);
  await page.keyboard.press('Escape');
});

it('opening the mini guide with 10,000 channels', async () => {
  const runs: number[] = [];
  for (let r = 0; r < 9; r++) {
    await page.evaluate(() => (window as any).__player.settle());
    runs.push(await page.evaluate(() => (window as any).__player.openMiniGuide()));
    await page.keyboard.press('Escape');
    await page.waitForFunction(
      () =>
        document.querySelector('.mini-guide-hidden') && document.activeElement?.classList.contains('player-overlay'),
    );
  }
  report('mini guide open, 10,000 channels', runs, 50);
});

it('longest task while playing with the settings panel open', async () => {
  const closed = await page.evaluate(() => (window as any).__player.watchLongTasks(10_000));
  console.log(
    `playing with the panel closed for 10 s: longest task ${closed.longest.toFixed(0)} ms, ${closed.over50} tasks over 50 ms`,
  );
  await page.keyboard.press('q');
  await page.waitForSelector('.player-settings-panel');
  const { longest, over50 } = await page.evaluate(() => (window as any).__player.watchLongTasks(10_000));
  console.log(
    `playing with the panel open for 10 s: longest task ${longest.toFixed(0)} ms (0 = none over 50 ms), ${over50} tasks over 50 ms (target: none over 50 ms)`,
  );
});
