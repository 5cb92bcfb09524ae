// The single entry into the catalogue for a saved connection.
import type { Connection } from '../platform/connections';
import { failureText, requireOk } from '../platform/failure';
import { fetchUrl } from '../platform/http';
import { PageTurns } from '../platform/pageTurns';
import { socketBody } from '../platform/socketBody';
import { type FreeChannelOptions, loadFreeChannels } from './free';
import { M3UReader, type M3UParseResult } from './m3u';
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

/** Text parsed in one go before the page gets a frame: about 10 ms of the parse. */
const PARSE_SLICE_CHARS = 512 * 1024;
/** The page is let draw once the parse has held it this long. */
const PARSE_HOLD_MS = 40;

/**
 * The playlist of `res`, parsed as its body arrives when it comes over the shell's socket, so
 * that the parse is mostly done when the body is, and in slices between which the page draws:
 * a 500,000-entry list decoded and parsed in one go after its body froze the window for a
 * second. `bodyRead` runs once the whole body is in.
 */
export async function readPlaylist(res: Response, bodyRead: () => void): Promise<M3UParseResult> {
  const reader = new M3UReader();
  const turns = new PageTurns(PARSE_HOLD_MS);
  const take = async (text: string) => {
    for (let at = 0; at < text.length; at += PARSE_SLICE_CHARS) {
      reader.push(at === 0 && text.length <= PARSE_SLICE_CHARS ? text : text.slice(at, at + PARSE_SLICE_CHARS));
      await turns.between();
    }
  };
  const body = await socketBody(res, { minBytes: SOCKET_MIN_BYTES });
  if (body === null || body === res.body) {
    // The usual body keeps its own readers (and their failure texts).
    const text = body === null ? '' : await res.text();
    bodyRead();
    turns.restart();
    await take(text);
    return reader.end();
  }
  const decoder = new TextDecoder();
  const pieces = body.getReader();
  try {
    for (;;) {
      const { done, value } = await pieces.read();
      if (done) break;
      await take(decoder.decode(value, { stream: true }));
    }
  } finally {
    pieces.releaseLock();
  }
  const rest = decoder.decode();
  bodyRead();
  await take(rest);
  return reader.end();
}

export async function fetchM3UChannels(
  connection: Connection,
  progress?: ProgressCallback,
): Promise<ChannelLoadResult> {
  progress?.('Downloading playlist...');
  const res = requireOk(
    await fetchUrl(connection.playlistUrl ?? '', { responseLimit: 'playlist' }),
    (status) => 'Failed to download playlist: ' + status,
  );
  performance.mark('velmora-playlist-head');
  const parsed = await readPlaylist(res, () => {
    performance.mark('velmora-playlist-downloaded');
    progress?.('Parsing playlist...');
  });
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
  const { channels, shortfall } = await loadFreeChannels(connection.countries ?? [], progress, options);
  const result: ChannelLoadResult = { data: { channels, programs: new Map() }, activeConnection: connection };
  if (shortfall !== null) result.shortfall = shortfall;
  return result;
}

/** Loads a connection's channels by its type; fails with a message fit to show. */
export async function fetchChannels(connection: Connection, progress?: ProgressCallback): Promise<ChannelLoadResult> {
  try {
    switch (connection.type) {
      case 'xtream':
        return await fetchXtreamChannels(connection, progress);
      case 'm3u':
        return await fetchM3UChannels(connection, progress);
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
