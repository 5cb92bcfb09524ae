// Guide loaders per connection type: download through the HTTP layer, parse as the body
// arrives, cache, and report progress.
import { declaredBytes } from '../platform/bytes';
import { bodySocket, fetchUrl, type HttpInit } from '../platform/http';
import type { Connection } from '../platform/connections';
import { redactedError, requireOk } from '../platform/failure';
import { watchedSource } from '../platform/responseLimits';
import type { ProgressCallback, XtreamCredentials } from '../catalogue/types';
import { toXtreamCredentials, userAgentInit, xtreamBaseUrl } from '../catalogue/xtream';
import type { ProgramMap } from './types';
import { parseXMLTVStream, type StreamParseOptions } from './workerRun';

export const EPG_EMPTY_MESSAGE = 'EPG contained no programme data';

export function xmltvUrl(creds: XtreamCredentials): string {
  return (
    xtreamBaseUrl(creds) +
    '/xmltv.php?username=' +
    encodeURIComponent(creds.username) +
    '&password=' +
    encodeURIComponent(creds.password)
  );
}

/** Test seam: how a body is parsed (the streamed worker parse by default). */
export type BodyParser = (body: ReadableStream<Uint8Array>, options: StreamParseOptions) => Promise<ProgramMap>;

async function downloadGuide(
  url: string,
  init: HttpInit | undefined,
  onProgress: ProgressCallback | undefined,
  connectionId: string | null,
  parse: BodyParser = parseXMLTVStream,
): Promise<ProgramMap> {
  onProgress?.('Downloading EPG data...');
  let response: Response;
  try {
    // The head within its limit; the body is the stall limit's (readWithStallLimit).
    response = await fetchUrl(url, { ...init, responseLimit: 'guide' });
  } catch (err) {
    throw redactedError(err);
  }
  requireOk(response, (status) => 'EPG download failed: ' + status);
  // The body need not pass the page: the cutting worker reads it from the shell's socket when
  // the shell offers one (pumping it through the page costs the page its frames).
  // The shell hands over the body of the response it answered; the page's view of it is read
  // under the guide's floor and deadline, which the socket's reader is given too.
  const watched = watchedSource(response);
  const socket = () => bodySocket(watched?.source ?? response);
  const declared = declaredBytes(response) ?? undefined;
  let map: ProgramMap;
  try {
    map = response.body
      ? await parse(response.body, {
          connectionId,
          writeCache: true,
          socket,
          declaredBytes: declared,
          bodyGuard: watched?.guard,
          onBodyRead: () => onProgress?.('Parsing EPG data...'),
          onParsed: () => onProgress?.('Caching guide data...'),
        })
      : new Map();
  } catch (err) {
    throw redactedError(err);
  }
  // A body without any programme (an error page, garbage) is no guide: the cache keeps its
  // earlier guide and the failure is shown.
  if (map.size === 0) throw new Error(EPG_EMPTY_MESSAGE);
  onProgress?.('EPG loaded: ' + map.size + ' channels with guide data');
  return map;
}

export function fetchXtreamEPG(
  creds: XtreamCredentials,
  onProgress?: ProgressCallback,
  connectionId?: string,
  parse?: BodyParser,
): Promise<ProgramMap> {
  return downloadGuide(xmltvUrl(creds), userAgentInit(creds), onProgress, connectionId ?? null, parse);
}

export function fetchXtreamConnectionEPG(
  connection: Connection,
  onProgress?: ProgressCallback,
  parse?: BodyParser,
): Promise<ProgramMap> {
  return fetchXtreamEPG(toXtreamCredentials(connection), onProgress, connection.id, parse);
}

export async function fetchM3UEPG(
  connection: Connection,
  onProgress?: ProgressCallback,
  parse?: BodyParser,
): Promise<ProgramMap | null> {
  if (!connection.epgUrl) return null;
  return downloadGuide(connection.epgUrl, undefined, onProgress, connection.id, parse);
}

/** The connection's guide, or null when it has none (free channels, M3U without guide URL). */
export async function fetchEPG(
  connection: Connection,
  onProgress?: ProgressCallback,
  parse?: BodyParser,
): Promise<ProgramMap | null> {
  switch (connection.type) {
    case 'xtream':
      return fetchXtreamConnectionEPG(connection, onProgress, parse);
    case 'm3u':
      return fetchM3UEPG(connection, onProgress, parse);
    default:
      return null;
  }
}
