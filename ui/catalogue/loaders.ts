// The single entry into the catalogue for a saved connection.
import type { Connection } from '../platform/connections';
import { failureText, requireOk } from '../platform/failure';
import { fetchUrl } from '../platform/http';
import { socketBodyText } from '../platform/socketBody';
import { type FreeChannelOptions, fetchFreeChannels } from './free';
import { parseM3U } from './m3u';
import type { ChannelLoadResult, ProgressCallback } from './types';
import { CONNECTION_FAILED, loadXtreamAccount, normalizeServerUrl, toXtreamCredentials } from './xtream';

export async function fetchXtreamChannels(
  connection: Connection,
  progress?: ProgressCallback,
): Promise<ChannelLoadResult> {
  const { data, activeCreds } = await loadXtreamAccount(toXtreamCredentials(connection), progress);
  const activeConnection: Connection = { ...connection, server: activeCreds.server };
  const formerPrimary = normalizeServerUrl(connection.server ?? '');
  if (formerPrimary !== activeCreds.server) {
    // A fallback answered: it becomes the server, and the former primary stays on the
    // list of fallbacks so that it is not lost. No address is listed twice.
    const seen = new Set([activeCreds.server]);
    const fallbacks: string[] = [];
    for (const entry of [formerPrimary, ...(connection.fallbackServers ?? [])]) {
      const normalized = normalizeServerUrl(entry);
      if (normalized === '' || seen.has(normalized)) continue;
      seen.add(normalized);
      fallbacks.push(entry);
    }
    if (fallbacks.length > 0) activeConnection.fallbackServers = fallbacks;
    else delete activeConnection.fallbackServers;
  }
  return { data, activeConnection };
}

/**
 * Playlists from this size on are read over the shell's body socket: a provider's list of many
 * megabytes came through the command scheme in seconds, a few kilobytes cost less that way.
 */
const SOCKET_MIN_BYTES = 256 * 1024;

/** Moments of a channel load that its caller may start other work at. */
export interface ChannelLoadHooks {
  /** The playlist's body is in; its parse follows. */
  bodyRead?(): void;
}

export async function fetchM3UChannels(
  connection: Connection,
  progress?: ProgressCallback,
  hooks?: ChannelLoadHooks,
): Promise<ChannelLoadResult> {
  progress?.('Downloading playlist...');
  const res = requireOk(
    await fetchUrl(connection.playlistUrl ?? '', { responseLimit: 'playlist' }),
    (status) => 'Failed to download playlist: ' + status,
  );
  performance.mark('velmora-playlist-head');
  const text = await socketBodyText(res, { minBytes: SOCKET_MIN_BYTES });
  performance.mark('velmora-playlist-downloaded');
  hooks?.bodyRead?.();
  progress?.('Parsing playlist...');
  const parsed = parseM3U(text);
  performance.mark('velmora-playlist-parsed');
  progress?.(`${parsed.channels.length} channels loaded`);
  const { epgUrl: ownEpgUrl, ...rest } = connection;
  const epgUrl = ownEpgUrl ? ownEpgUrl : parsed.epgUrl;
  const activeConnection: Connection = epgUrl ? { ...rest, epgUrl } : rest;
  return { data: { channels: parsed.channels, programs: new Map() }, activeConnection };
}

export async function fetchFreeConnectionChannels(
  connection: Connection,
  progress?: ProgressCallback,
  options?: FreeChannelOptions,
): Promise<ChannelLoadResult> {
  const channels = await fetchFreeChannels(connection.countries ?? [], progress, options);
  return { data: { channels, programs: new Map() }, activeConnection: connection };
}

/** Loads a connection's channels by its type; fails with a message fit to show. */
export async function fetchChannels(
  connection: Connection,
  progress?: ProgressCallback,
  hooks?: ChannelLoadHooks,
): Promise<ChannelLoadResult> {
  try {
    switch (connection.type) {
      case 'xtream':
        return await fetchXtreamChannels(connection, progress);
      case 'm3u':
        return await fetchM3UChannels(connection, progress, hooks);
      case 'free':
        return await fetchFreeConnectionChannels(connection, progress);
      default:
        throw new Error(`Unknown connection type: ${String((connection as { type?: unknown }).type)}`);
    }
  } catch (failure) {
    // The HTTP layer fails with plain texts; callers get an Error with a clean message.
    throw failure instanceof Error ? failure : new Error(failureText(failure, CONNECTION_FAILED));
  }
}
