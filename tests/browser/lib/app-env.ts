// What the application's browser tests share: the built application (dist/, or the folder
// VELMORA_APP_DIST names) served with the development proxy, the fixture IPTV server with an
// Xtream Codes account, an M3U playlist and a free country, and Chromium.
import path from 'node:path';
import { type Browser, type Page, chromium } from 'playwright-core';
import { type IptvServer, startIptvServer } from '../../fixtures/iptv-server/server';
import { type AppServer, startAppServer } from '../app-server';
import { CHROMIUM_ARGS, CHROMIUM_PATH, collectConsole } from './chromium';

export const USER = 'viewer';
export const PASSWORD = 'pa55word';

export interface AppEnv {
  iptv: IptvServer;
  app: AppServer;
  /** One Chromium; each page gets a context of its own, so storage starts empty. */
  browser: Browser;
  close(): Promise<void>;
}

function xmltvTime(ms: number): string {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}${p(d.getUTCHours())}${p(d.getUTCMinutes())}00 +0000`;
}

/** A guide of half-hour programmes from three hours ago to six hours ahead for each channel id. */
export function guideFor(channelIds: string[], now = Date.now()): string {
  const start = Math.floor(now / 1_800_000) * 1_800_000 - 3 * 3_600_000;
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<tv>'];
  for (const id of channelIds) lines.push(`<channel id="${id}"><display-name>${id}</display-name></channel>`);
  for (const id of channelIds) {
    for (let k = 0; k < 18; k++) {
      const a = start + k * 1_800_000;
      lines.push(
        `<programme start="${xmltvTime(a)}" stop="${xmltvTime(a + 1_800_000)}" channel="${id}">` +
          `<title>${id} show ${k}</title><category>News</category></programme>`,
      );
    }
  }
  lines.push('</tv>');
  return lines.join('\n');
}

export const XTREAM_STREAMS = [1, 2, 3].map((n) => ({
  stream_id: n,
  num: n,
  name: `UK: Channel ${n} HD`,
  stream_icon: '',
  epg_channel_id: `ch${n}.uk`,
  category_id: '10',
}));

/** The Xtream Codes account USER / PASSWORD: one category, XTREAM_STREAMS and their guide. */
export function addXtreamAccount(iptv: IptvServer): void {
  iptv.addAccount({
    username: USER,
    password: PASSWORD,
    categories: [{ category_id: '10', category_name: 'UK: General', parent_id: 0 }],
    streams: XTREAM_STREAMS,
    guide: guideFor(XTREAM_STREAMS.map((s) => s.epg_channel_id)),
  });
}

/**
 * Two saved connections: an Xtream Codes account on the fixture server's path that never
 * answers ("Silent Provider"), and a working M3U playlist beside it ("Backup Playlist").
 */
export function silentAndBackupConnections(iptv: Pick<IptvServer, 'url' | 'silentUrl'>) {
  const dead = {
    id: 'dead',
    createdAt: 1,
    type: 'xtream',
    name: 'Silent Provider',
    server: iptv.silentUrl,
    username: USER,
    password: PASSWORD,
  };
  const backup = {
    id: 'backup',
    createdAt: 2,
    type: 'm3u',
    name: 'Backup Playlist',
    playlistUrl: `${iptv.url}/playlists/list.m3u`,
  };
  return [dead, backup] as const;
}

export function m3uPlaylist(base: string, guideUrl: string): string {
  const lines = [`#EXTM3U x-tvg-url="${guideUrl}"`];
  for (const n of [1, 2]) {
    lines.push(`#EXTINF:-1 tvg-id="m${n}" tvg-name="M3U ${n}" group-title="US: News",M3U Channel ${n}`);
    lines.push(`${base}/hls/live/index.m3u8?ch=${n}`);
  }
  return lines.join('\n') + '\n';
}

export async function startAppEnv(): Promise<AppEnv> {
  const distDir = process.env.VELMORA_APP_DIST ?? path.resolve(import.meta.dirname, '../../../dist');
  const iptv = await startIptvServer();
  addXtreamAccount(iptv);
  iptv.setGuide('m3u.xml', guideFor(['m1', 'm2']));
  iptv.setPlaylist('list.m3u', m3uPlaylist(iptv.url, `${iptv.url}/guides/m3u.xml`));
  iptv.setCountry('de', m3uPlaylist(iptv.url, '').replace(' x-tvg-url=""', ''));
  const app = await startAppServer({ distDir });
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
  return {
    iptv,
    app,
    browser,
    async close() {
      await browser.close();
      await app.close();
      await iptv.close();
    },
  };
}

export interface AppPage {
  page: Page;
  log: string[];
  close(): Promise<void>;
}

/**
 * A fresh page with empty storage. The public free-channel catalogue is answered by the fixture
 * server, so no test leaves 127.0.0.1.
 */
export async function openApp(
  env: AppEnv,
  seed?: Record<string, string>,
  options: {
    responseLimits?: typeof globalThis.__VELMORA_RESPONSE_LIMITS__;
    /** Runs after the seed is in place and before the page loads (an init script of its own, say). */
    beforeLoad?: (page: Page) => Promise<void>;
  } = {},
): Promise<AppPage> {
  const context = await env.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const log = collectConsole(page);
  if (options.responseLimits) {
    // Short limits, so a test of a server that never answers does not wait the real ones.
    await page.addInitScript((limits) => {
      globalThis.__VELMORA_RESPONSE_LIMITS__ = limits;
    }, options.responseLimits);
  }
  await page.route(/\/api\/proxy\?url=https%3A%2F%2Fiptv-org/, (route) => {
    const target = new URL(route.request().url()).searchParams.get('url') ?? '';
    const code = /countries\/([a-z]+)\.m3u$/.exec(target)?.[1] ?? 'none';
    void route.continue({
      url: `${env.app.url}/api/proxy?url=${encodeURIComponent(`${env.iptv.url}/countries/${code}.m3u`)}`,
    });
  });
  if (seed) {
    await page.addInitScript((items: Record<string, string>) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, seed);
  }
  await options.beforeLoad?.(page);
  await page.goto(env.app.url + '/');
  return { page, log, close: () => context.close() };
}

/** A screenshot into VELMORA_SCREENSHOTS, when set. */
export async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.VELMORA_SCREENSHOTS;
  if (dir) await page.screenshot({ path: `${dir}/${name}.png` });
}

export const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });

/** From the welcome step to the details step of a source type. */
export async function toDetails(page: Page, type: string): Promise<void> {
  await button(page, 'Get Started').click();
  await page.locator('.wizard-type-card', { hasText: type }).click();
  await button(page, 'Next').click();
}

/** The fixture server saw the client hang up every request it held open (silent, trickling, endless). */
export async function nothingLeftOpen(iptv: Pick<IptvServer, 'unanswered'>): Promise<void> {
  for (let i = 0; i < 100 && iptv.unanswered() > 0; i++) await new Promise((r) => setTimeout(r, 50));
  if (iptv.unanswered() > 0) throw new Error(`${iptv.unanswered()} requests still open at the fixture server`);
}
