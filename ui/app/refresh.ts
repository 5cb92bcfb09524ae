// The app root's background guide load and its four-hourly timer. The app root owns the
// generation counter and the status line; it hands them in through a small host record.
import { useEffect, useRef } from 'react';
import type { Connection } from '../platform/connections';
import { failureText } from '../platform/failure';
import { guideChannelKey } from '../catalogue/channel';
import { useGuideStore } from '../guide-state/store';
import { applyFollows, type FollowChannelMap } from '../guide-data/follows';
import { fetchEPG } from '../guide-data/loaders';
import type { ProgramMap } from '../guide-data/types';
import { ProgressPacer } from './progressPacer';

export const EPG_REFRESH_INTERVAL_MS = 14_400_000;
export const EPG_STATUS_CLEAR_MS = 8_000;

export const EPG_REFRESHING_TEXT = 'Refreshing guide data...';
export const EPG_LOADING_TEXT = 'Loading EPG...';
export const EPG_REFRESH_FAILED_TEXT = 'EPG refresh failed — using cached data';
export const EPG_LOAD_FAILED_PREFIX = 'EPG load failed: ';

export interface RefreshHost {
  /** The app root's current connection generation. */
  generation(): number;
  /**
   * Aborted when the current generation ends (another connection put in use, the app stopped):
   * a refresh begun in it ends its download, workers and helpers then.
   */
  signal(): AbortSignal;
  /** Sets the guide status line (null for none). */
  setEpgStatus(text: string | null): void;
}

export type GuideFetcher = (
  connection: Connection,
  onProgress: (text: string) => void,
  options: { signal: AbortSignal },
) => Promise<ProgramMap | null>;

/**
 * The refreshes running, by host and then by connection id and generation. A guide download of a
 * slow server can outlast the four-hour period: each tick that started another beside it added a
 * download, a cutting worker and its helpers, all for the same guide.
 */
const running = new WeakMap<RefreshHost, Map<string, Promise<void>>>();

/**
 * Loads the connection's guide in the background and merges it into the guide store. A load whose
 * generation ends is cancelled there, and its results and progress texts are dropped. Never fails. One
 * refresh runs at a time for a connection: a call while one of the same connection and
 * generation runs joins it (a refresh of an older generation no longer counts: its result is
 * dropped, so the new one loads its own).
 */
export function refreshEPG(
  connection: Connection,
  hasCachedGuide: boolean,
  host: RefreshHost,
  fetchGuide: GuideFetcher = fetchEPG,
): Promise<void> {
  let byKey = running.get(host);
  if (!byKey) running.set(host, (byKey = new Map()));
  const key = `${host.generation()} ${connection.id}`;
  const joined = byKey.get(key);
  if (joined) {
    console.log('[EPG] A guide refresh of this connection is still running; not starting another');
    return joined;
  }
  const refresh = runRefresh(connection, hasCachedGuide, host, fetchGuide).finally(() => byKey.delete(key));
  byKey.set(key, refresh);
  return refresh;
}

async function runRefresh(
  connection: Connection,
  hasCachedGuide: boolean,
  host: RefreshHost,
  fetchGuide: GuideFetcher,
): Promise<void> {
  const generation = host.generation();
  const signal = host.signal();
  const current = () => host.generation() === generation;
  // The start text and the loader's first texts come in one task, and the last one just before
  // the merge: shown as they came, only the last would ever be drawn. The pacer keeps each up
  // for its time while the load goes on; a text that comes due after the connection changed
  // is dropped, and with it whatever is still queued.
  const status = new ProgressPacer((text) => {
    if (current()) host.setEpgStatus(text);
    else status.destroy();
  });
  status.push(hasCachedGuide ? EPG_REFRESHING_TEXT : EPG_LOADING_TEXT);
  let map: ProgramMap | null;
  try {
    map = await fetchGuide(connection, status.push, { signal });
  } catch (failure) {
    if (!current()) return status.destroy();
    const message = failureText(failure);
    console.warn('EPG load failed:', message);
    status.push(hasCachedGuide ? EPG_REFRESH_FAILED_TEXT : EPG_LOAD_FAILED_PREFIX + message);
    setTimeout(() => host.setEpgStatus(null), EPG_STATUS_CLEAR_MS);
    return;
  }
  if (!current()) return status.destroy();
  if (map) {
    const store = useGuideStore.getState();
    store.mergeEPG(map);
    const channels: FollowChannelMap = new Map();
    for (const c of useGuideStore.getState().allChannels) channels.set(guideChannelKey(c), { id: c.id, name: c.name });
    try {
      const created = applyFollows(map, channels);
      if (created > 0) console.log('Auto-created ' + created + ' reminders from followed shows');
    } catch (err) {
      console.warn('[Follow] Applying followed shows failed:', err);
    }
  }
  // The guide is in; only the status line waits for its last text to have been read.
  await status.drained();
  if (current()) host.setEpgStatus(null);
  status.destroy();
}

/**
 * Starts the four-hourly refresh: each tick refreshes the current connection (when there is one)
 * with the cached-guide flag set. Returns the function that stops it.
 */
export function startEPGRefreshTimer(
  currentConnection: () => Connection | null | undefined,
  refresh: (connection: Connection) => void,
  intervalMs = EPG_REFRESH_INTERVAL_MS,
): () => void {
  const timer = setInterval(() => {
    const connection = currentConnection();
    if (!connection) return;
    console.log('[EPG] Auto-refreshing guide data...');
    refresh(connection);
  }, intervalMs);
  return () => clearInterval(timer);
}

/**
 * The app root's hook: while `ready` is true a four-hourly timer refreshes the connection that
 * `connection` holds at each tick; it stops when `ready` turns false or the component goes away.
 */
export function useEPGRefreshTimer(ready: boolean, connection: Connection | null, host: RefreshHost): void {
  const latest = useRef({ connection, host });
  latest.current = { connection, host };
  useEffect(() => {
    if (!ready) return;
    return startEPGRefreshTimer(
      () => latest.current.connection,
      (c) => void refreshEPG(c, true, latest.current.host),
    );
  }, [ready]);
}
