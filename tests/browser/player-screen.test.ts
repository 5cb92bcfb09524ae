// The player screen in Chromium against the fixture server's HLS stream, with the page's
// clock fixed so the guide's programmes are known: playing, zapping with wrap-round, the
// previous channel, quick tune, the mini guide, the settings panel and the diagnostics copy.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeHlsMedia } from '../fixtures/iptv-server/hls';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { collectConsole } from './lib/chromium';
import { useTestPages } from './lib/test-pages';

const SHOTS = path.resolve(__dirname, '../../build/screenshots');
// 21:05 UTC; the page runs in UTC so the clock texts are known.
const NOW = Date.UTC(2026, 0, 15, 21, 5);
const HOUR = 3_600_000;

// The fixture server sends no CORS headers; outside the shell hls.js fetches it directly.
const env = useTestPages(['player-screen'], {
  args: ['--autoplay-policy=no-user-gesture-required', '--disable-web-security'],
});
let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startIptvServer();
  iptv.addHlsStream('langs', await makeHlsMedia({ kind: 'audio-group' }));
  mkdirSync(SHOTS, { recursive: true });
});

afterAll(async () => {
  await iptv?.close();
});

function guide(base: string, count = 30) {
  const channels = Array.from({ length: count }, (_, i) => ({
    id: `c${i}`,
    name: `Chan ${i}`,
    number: i + 1,
    group: i % 2 ? 'UK| News' : 'UK| Sports',
    // channel 3 has two renditions, channel 5 two audio languages and subtitles
    streamUrl:
      i === 3
        ? `${base}/hls/master.m3u8?ch=${i}`
        : i === 5
          ? `${base}/stream/langs/master.m3u8`
          : `${base}/hls/live/index.m3u8?ch=${i}`,
  }));
  const start = NOW - (NOW % HOUR) - 2 * HOUR;
  const programs = channels.map((c, i) => [
    c.id,
    Array.from({ length: 8 }, (_, k) => ({
      id: `${c.id}-${start + k * HOUR}`,
      channelId: c.id,
      title: `Show ${i}.${k}`,
      description: `About show ${i}.${k}`,
      startTime: start + k * HOUR,
      endTime: start + (k + 1) * HOUR,
      category: k % 2 ? 'News' : 'Movie',
    })),
  ]);
  return { channels, programs };
}

async function openPlayer(
  channelId = 'c0',
  options: { clipboard?: boolean } = {},
): Promise<{ page: Page; log: string[] }> {
  if (options.clipboard)
    await env.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.app.url });
  else await env.browser.context.clearPermissions();
  const page = await env.browser.newPage();
  const log = collectConsole(page);
  await page.clock.setFixedTime(NOW);
  // One browser profile serves every test: each page starts with empty storage.
  await page.addInitScript(() => localStorage.clear());
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(`${env.app.url}/player-screen.html`);
  await page.waitForFunction(() => document.title === 'player-screen ready');
  const data = guide(iptv.url);
  await page.evaluate(
    ({ data, channelId }) => {
      const p = (window as any).__player;
      p.setGuide(data.channels, data.programs);
      p.mount(channelId);
    },
    { data, channelId },
  );
  return { page, log };
}

const channelName = (page: Page) => page.locator('.player-channel-name').textContent();

async function waitPlaying(page: Page): Promise<void> {
  await page.waitForFunction(
    () => {
      const v = document.querySelector('video.player-video-full') as HTMLVideoElement | null;
      return !!v && v.currentTime > 0.3 && !document.querySelector('.player-loading-card');
    },
    undefined,
    { timeout: 30000 },
  );
}

describe('player screen', () => {
  it('plays, zaps with wrap-round and returns to the previous channel', async () => {
    const { page, log } = await openPlayer('c0');
    await waitPlaying(page).catch((e) => {
      throw new Error(`${e}\n${log.join('\n')}`);
    });
    expect(await channelName(page)).toBe('Chan 0');
    // the banner shows the programme on now at the fixed clock
    await expect.poll(() => page.locator('.now-next-current .now-next-title').textContent()).toBe('Show 0.2');
    expect(await page.locator('.now-next-current .now-next-time').textContent()).toBe('9:00 PM – 10:00 PM');
    expect(await page.locator('.now-next-upcoming .now-next-title').textContent()).toBe('Show 0.3');

    await page.keyboard.press('ArrowUp'); // first → last
    await expect.poll(() => channelName(page)).toBe('Chan 29');
    await page.keyboard.press('ArrowDown'); // last → first
    await expect.poll(() => channelName(page)).toBe('Chan 0');
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => channelName(page)).toBe('Chan 1');
    await page.keyboard.press('p');
    await expect.poll(() => channelName(page)).toBe('Chan 0');
    await page.keyboard.press('P');
    await expect.poll(() => channelName(page)).toBe('Chan 1');
    expect(await page.evaluate(() => (window as any).__player.log.switches)).toEqual(['c29', 'c0', 'c1', 'c0', 'c1']);
    // the overlay was not remounted: the new channel plays in the same video element
    await waitPlaying(page);
    expect(iptv.requests.some((r) => r.query.ch === '1')).toBe(true);
    await page.close();
  });

  it('quick tune: typing finds a channel and Enter plays it; the keys come back to the player', async () => {
    const { page } = await openPlayer('c0');
    await page.keyboard.press('/');
    const input = page.locator('.channel-search-input');
    await expect.poll(() => input.evaluate((el) => el === document.activeElement)).toBe(true);
    await input.pressSequentially('chan 17');
    expect(await page.locator('.channel-search-item').allTextContents()).toEqual(['Chan 17Show 17.2']);
    await page.screenshot({ path: path.join(SHOTS, 'player-quick-tune.png') });
    await page.keyboard.press('Enter');
    await expect.poll(() => channelName(page)).toBe('Chan 17');
    expect(await page.locator('.channel-search-overlay').count()).toBe(0);
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.classList.contains('player-overlay')))
      .toBe(true);
    // Ctrl+Space opens it again, now listing the recently watched channels
    await page.keyboard.press('Control+Space');
    await expect.poll(() => page.locator('.channel-search-section-label').textContent()).toBe('Recently Watched');
    expect(await page.locator('.channel-search-item-name').allTextContents()).toEqual(['Chan 17']);
    await page.keyboard.press('Escape');
    expect(await page.locator('.channel-search-overlay').count()).toBe(0);
    expect(await page.evaluate(() => (window as any).__player.log.closed)).toBe(0);
    await page.close();
  });

  it('mini guide: opens around the playing channel, moves and switches', async () => {
    const { page } = await openPlayer('c10');
    await page.keyboard.press('g');
    await expect.poll(() => page.locator('.mini-guide-overlay.mini-guide-visible').count()).toBe(1);
    expect(await page.locator('.mini-guide-name').allTextContents()).toEqual([
      'Chan 8',
      'Chan 9',
      'Chan 10',
      'Chan 11',
      'Chan 12',
    ]);
    expect(await page.locator('.mini-guide-row.focused .mini-guide-name').textContent()).toBe('Chan 10');
    expect(await page.locator('.mini-guide-time-mark').allTextContents()).toEqual([
      '9 PM',
      '9:30',
      '10 PM',
      '10:30',
      '11 PM',
      '11:30',
      '12 AM',
    ]);
    expect(await page.locator('.mini-guide-detail-label').first().textContent()).toBe('NOW');
    expect(await page.locator('.mini-guide-detail-watching').textContent()).toBe('● Watching');
    // the banner hides while the mini guide is open
    expect(await page.locator('.now-next-bar-hidden').count()).toBe(1);
    await page.screenshot({ path: path.join(SHOTS, 'player-mini-guide.png') });

    await page.keyboard.press('Enter'); // the playing channel: nothing
    expect(await page.locator('.mini-guide-visible').count()).toBe(1);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    expect(await page.locator('.mini-guide-detail-label').first().textContent()).toBe('UPCOMING');
    expect(await page.locator('.mini-guide-row.focused .focused-program').textContent()).toBe('Show 11.3');
    await page.keyboard.press('Enter');
    await expect.poll(() => channelName(page)).toBe('Chan 11');
    expect(await page.locator('.mini-guide-hidden').count()).toBe(1);
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.classList.contains('player-overlay')))
      .toBe(true);
    await page.close();
  });

  it('settings panel changes the mode and the quality; diagnostics copy says whether it worked', async () => {
    const { page, log } = await openPlayer('c3', { clipboard: true });
    await waitPlaying(page);
    await page.keyboard.press('q');
    const panel = page.locator('.player-settings-panel');
    await expect.poll(() => panel.evaluate((el) => el === document.activeElement)).toBe(true);
    // the title is the panel's heading, one level above its sections', drawn as before
    const title = panel.getByRole('heading', { name: 'Stream Settings', level: 3 });
    expect(await title.count()).toBe(1);
    expect(
      await title.evaluate((el) => {
        const s = getComputedStyle(el);
        return [s.fontSize, s.fontWeight, s.margin];
      }),
    ).toEqual(['15px', '600', '0px']);
    await expect.poll(() => page.locator('.player-settings-section-title').allTextContents()).toContain('Quality');
    expect(
      await page.locator('.player-settings-option.active .player-settings-option-label').allTextContents(),
    ).toEqual(['Balanced', 'Auto']);

    await page.locator('.player-settings-option', { hasText: 'Stable' }).click();
    await expect
      .poll(() => page.locator('.player-settings-option-stack.active .player-settings-option-label').textContent())
      .toBe('Stable');
    expect(
      await page.evaluate(() => JSON.parse(localStorage.getItem('velmora-playback-settings')!).streamingMode),
    ).toBe('stable');
    // the mode change reloads the stream; the levels come back
    await waitPlaying(page);
    await expect.poll(() => page.locator('.player-settings-section-title').allTextContents()).toContain('Quality');
    await page.locator('.player-settings-option', { hasText: '180p' }).click();
    await expect
      .poll(() =>
        page.locator('.player-settings-options').nth(1).locator('.active .player-settings-option-label').textContent(),
      )
      .toBe('180p');
    await page.screenshot({ path: path.join(SHOTS, 'player-settings.png') });

    const copy = page.locator('.player-settings-action').nth(1);
    await copy.click();
    await expect.poll(() => copy.textContent()).toBe('Copied');
    const clip = await page.evaluate(() => navigator.clipboard.readText());
    expect(clip.split('\n').slice(0, 2)).toEqual(['Velmora Stream Diagnostics', 'Channel: Chan 3']);
    await expect.poll(() => copy.textContent(), { timeout: 5000 }).toBe('Copy Diagnostics');

    // a refused write: the text goes to the console and the button says so
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    });
    await copy.click();
    await expect.poll(() => copy.textContent()).toBe('Copy refused');
    expect(log.some((l) => l.startsWith('[log] Velmora Stream Diagnostics'))).toBe(true);

    // Escape inside the panel closes only the panel; the next Escape closes the player
    await page.keyboard.press('Escape');
    expect(await panel.count()).toBe(0);
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.classList.contains('player-overlay')))
      .toBe(true);
    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => (window as any).__player.log.closed)).toBe(1);
    await page.close();
  });

  it('settings panel lists both audio languages and the subtitles, and switches to them', async () => {
    const { page } = await openPlayer('c5');
    await waitPlaying(page);
    await page.keyboard.press('q');
    const sections = () => page.locator('.player-settings-section-title').allTextContents();
    await expect.poll(sections, { timeout: 10_000 }).toEqual(['Playback', 'Quality', 'Audio', 'Subtitles', 'Health']);
    const section = (name: string) => page.locator('.player-settings-section', { hasText: name });
    const labels = (name: string) => section(name).locator('.player-settings-option-label').allTextContents();
    const active = (name: string) => section(name).locator('.active .player-settings-option-label').allTextContents();
    expect(await labels('Audio')).toEqual(['English', 'Deutsch']);
    expect(await section('Audio').locator('.player-settings-option-meta').allTextContents()).toEqual(['EN', 'DE']);
    expect(await labels('Subtitles')).toEqual(['Off', 'English CC']);
    expect([await active('Audio'), await active('Subtitles')]).toEqual([['English'], ['Off']]);

    await section('Audio').locator('.player-settings-option', { hasText: 'Deutsch' }).click();
    await section('Subtitles').locator('.player-settings-option', { hasText: 'English CC' }).click();
    await expect.poll(() => active('Audio')).toEqual(['Deutsch']);
    await expect.poll(() => active('Subtitles')).toEqual(['English CC']);
    await page.screenshot({ path: path.join(SHOTS, 'player-settings-languages.png') });
    await page.close();
  });

  it('after Retry on the error card the keys stay with the player', async () => {
    const { page } = await openPlayer('c0');
    await page.evaluate((base) => {
      const p = (window as any).__player;
      const channels = p.store.getState().allChannels.slice();
      channels[0] = { ...channels[0], streamUrl: `${base}/missing/clip.mp4` };
      p.setGuide(channels, [...p.store.getState().programsByChannel]);
      p.mount('c0');
    }, iptv.url);
    const retry = page.locator('.player-error-retry');
    await retry.waitFor({ timeout: 15000 });
    await page.screenshot({ path: path.join(SHOTS, 'player-error.png') });
    await retry.click();
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.classList.contains('player-overlay')))
      .toBe(true);
    await page.close();
  });
});

describe('player screen refreshes', () => {
  it('the health refresh redraws only what shows health and searches no 10,000-entry list', async () => {
    const page = await env.browser.newPage();
    await page.addInitScript(() => localStorage.clear());
    await page.goto(`${env.app.url}/player-screen.html`);
    await page.waitForFunction(() => document.title === 'player-screen ready');
    await page.evaluate((base) => {
      const p = (window as any).__player;
      const channels = Array.from({ length: 10_000 }, (_, i) => ({
        id: `m${i}`,
        name: `Channel ${i}`,
        number: i + 1,
        streamUrl: `${base}/hls/live/index.m3u8?ch=${i}`,
      }));
      const t = Date.now() - 3_600_000;
      p.setGuide(channels, [
        [`m9999`, [{ id: 'm9999-1', channelId: 'm9999', title: 'On now', startTime: t, endTime: t + 7_200_000 }]],
      ]);
      p.mount('m9999');
    }, iptv.url);
    await waitPlaying(page);
    await page.keyboard.press('q');
    await page.waitForSelector('.player-settings-panel');
    // the banner's own timer has run out, so nothing but the refresh changes from here on
    await page.waitForSelector('.now-next-bar-hidden', { timeout: 10_000 });
    const { counts, searches } = await page.evaluate(async () => {
      const p = (window as any).__player;
      p.renderProbe.reset();
      const searches = await p.countLongSearches(10_000, 3500);
      return { counts: p.renderProbe.counts(), searches };
    });
    expect(counts.StreamSettingsPanel).toBeGreaterThanOrEqual(3);
    expect(counts).toMatchObject({ MiniGuide: 0, NowNextBar: 0, QuickTuneOverlay: 0 });
    expect(searches).toBe(0);
    // quick tune opened over the panel keeps the focus across the panel's refreshes
    await page.keyboard.press('Control+Space');
    await page.waitForFunction(() => document.activeElement?.classList.contains('channel-search-input'));
    await page.waitForTimeout(2500);
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('channel-search-input');
    expect(await page.locator('.player-settings-panel').count()).toBe(1);
    await page.close();
  });
});
