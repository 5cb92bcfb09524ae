// What the catalogue browser tests share: the built test pages served with the
// development proxy, the fixture IPTV server, and Chromium.
import { type IptvServer, startIptvServer } from '../../fixtures/iptv-server/server';
import type { AppServer } from '../app-server';
import type { ChromiumSession, launchChromium } from './chromium';
import { startTestPages } from './test-pages';

export interface CatalogueEnv {
  iptv: IptvServer;
  app: AppServer;
  browser: ChromiumSession;
  close(): Promise<void>;
}

export async function startCatalogueEnv(launch?: Parameters<typeof launchChromium>[0]): Promise<CatalogueEnv> {
  const pages = await startTestPages(['catalogue', 'stream'], launch);
  const iptv = await startIptvServer();
  return {
    iptv,
    app: pages.app,
    browser: pages.browser,
    async close() {
      await pages.close();
      await iptv.close();
    },
  };
}
