// Test hook: the catalogue and the HTTP layer on window.__catalogue.
import * as connections from '../../../ui/platform/connections';
import * as http from '../../../ui/platform/http';
import { isDesktopShell } from '../../../ui/platform/shell/invoke';
import * as channel from '../../../ui/catalogue/channel';
import * as free from '../../../ui/catalogue/free';
import * as loaders from '../../../ui/catalogue/loaders';
import * as m3u from '../../../ui/catalogue/m3u';
import * as xtream from '../../../ui/catalogue/xtream';

Object.assign(window, {
  __catalogue: { ...channel, ...free, ...loaders, ...m3u, ...xtream, ...http, isDesktopShell, ...connections },
});
document.title = 'catalogue ready';
