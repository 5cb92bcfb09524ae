// The app root's dependencies as the running application has them.
import { setReminderConnection, stopReminderChecker } from '../alerts/reminders';
import { fetchChannels } from '../catalogue/loaders';
import { loadCachedEPG } from '../guide-data/workerRun';
import { addRecentlyWatched, setRecentsConnection } from '../guide-state/persist';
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
import { refreshEPG } from './refresh';

export function defaultAppDeps(): AppDeps {
  const store = () => useGuideStore.getState();
  return {
    migrateLegacyConnection,
    initTheme,
    getActiveConnection,
    setActiveConnectionId,
    saveConnection,
    loadConnections,
    removeConnection,
    fetchChannels: (connection) => fetchChannels(connection),
    loadCachedEPG: (onProgress, id) => loadCachedEPG(onProgress, id),
    setRecentsConnection,
    setReminderConnection,
    switchConnection: (id) => store().switchConnection(id),
    setEPGData: (data) => store().setEPGData(data),
    setShowWithGuideOnly: (on) => store().setShowWithGuideOnly(on),
    allChannels: () => store().allChannels,
    stopReminderChecker,
    addRecentlyWatched,
    refreshEPG: (connection, hasCached, host) => refreshEPG(connection, hasCached, host),
    checkForUpdate,
    announceUpdate: (version) => emitDocumentEvent('velmora-update-available', { version }),
  };
}
