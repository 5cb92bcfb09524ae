// The app root's dependencies as the running application has them.
import { stopReminderChecker } from '../alerts/reminders';
import { fetchChannels } from '../catalogue/loaders';
import { forgetConnectionGuide, loadCachedEPG } from '../guide-data/workerRun';
import { addRecentlyWatched } from '../guide-state/persist';
import { useGuideStore } from '../guide-state/store';
import { checkForUpdate } from '../settings/updates';
import { initTheme } from '../settings/theme';
import type { AppDeps } from './appController';
import {
  getActiveConnection,
  loadConnections,
  migrateLegacyConnection,
  removeConnection,
  saveConnection,
  setActiveConnectionId,
} from '../platform/connections';
import { emitDocumentEvent } from '../platform/events';
import { setConnectionScope } from '../platform/storage';
import { refreshEPG } from './refresh';

// A window that draws no frames (hidden, minimised) must not hold back what waits for one.
const NEXT_PAINT_FALLBACK_MS = 500;

/** After the next frame: a task queued from an animation frame runs once that frame is drawn. */
function afterNextPaint(run: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(fallback);
    run();
  };
  const fallback = setTimeout(once, NEXT_PAINT_FALLBACK_MS);
  requestAnimationFrame(() => setTimeout(once, 0));
}

export function defaultAppDeps(): AppDeps {
  const store = () => useGuideStore.getState();
  return {
    migrateLegacyConnection,
    initTheme,
    getActiveConnection,
    setActiveConnectionId,
    saveConnection,
    loadConnections,
    removeConnection: (id) => removeConnection(id, { guideCache: forgetConnectionGuide }),
    fetchChannels: (connection) => fetchChannels(connection),
    loadCachedEPG: (onProgress, id) => loadCachedEPG(onProgress, id),
    setConnectionScope,
    switchConnection: () => store().switchConnection(),
    setEPGData: (data) => store().setEPGData(data),
    setShowWithGuideOnly: (on) => store().setShowWithGuideOnly(on),
    allChannels: () => store().allChannels,
    stopReminderChecker,
    addRecentlyWatched,
    refreshEPG: (connection, hasCached, host) => refreshEPG(connection, hasCached, host),
    afterNextPaint,
    checkForUpdate,
    announceUpdate: (version) => emitDocumentEvent('velmora-update-available', { version }),
  };
}
