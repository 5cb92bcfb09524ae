// What the catalogue browser tests share: the built test pages served with the
// development proxy, the fixture IPTV server, and Chromium.
import { rmSync } from 'node:fs';
import { type IptvServer, startIptvServer } from '../../fixtures/iptv-server/server';
import { type AppServer, startAppServer } from '../app-server';
import { buildTestPages } from './build-pages';
import { type ChromiumSession, launchChromium } from './chromium';

export interface CatalogueEnv {
  iptv: IptvServer;
  app: AppServer;
  browser: ChromiumSession;
  close(): Promise<void>;
}

export async function startCatalogueEnv(launch?: Parameters<typeof launchChromium>[0]): Promise<CatalogueEnv> {
  const pagesDir = await buildTestPages(undefined, ['catalogue', 'stream']);
  const iptv = await startIptvServer();
  const app = await startAppServer({ distDir: pagesDir });
  const browser = await launchChromium(launch);
  return {
    iptv,
    app,
    browser,
    async close() {
      await browser.close();
      await app.close();
      await iptv.close();
      rmSync(pagesDir, { recursive: true, force: true });
    },
  };
}
