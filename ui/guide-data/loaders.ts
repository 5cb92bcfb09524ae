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
import { abortReason, parseXMLTVStream, type StreamParseOptions } from './workerRun';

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

export interface GuideLoadOptions {
  /**
   * Ends the load wherever it is (its request, download, workers and helpers), failing it with
   * the signal's reason: a load nobody wants any more (its connection superseded or removed).
   */
  signal?: AbortSignal;
  parse?: BodyParser;
}

async function downloadGuide(
  url: string,
  init: HttpInit | undefined,
  onProgress: ProgressCallback | undefined,
  connectionId: string | null,
  { signal, parse = parseXMLTVStream }: GuideLoadOptions = {},
): Promise<ProgramMap> {
  if (signal?.aborted) throw abortReason(signal);
  onProgress?.('Downloading EPG data...');
  // Whatever ends the load (a failure, a limit, the caller's signal) withdraws the request in
  // the shell, whichever reader has its body.
  const request = new AbortController();
  const cancel = () => request.abort(abortReason(signal!));
  signal?.addEventListener('abort', cancel, { once: true });
  try {
    let response: Response;
    try {
      // The head within its limit; the body under its floor and deadline (responseLimits.ts).
      response = await fetchUrl(url, { ...init, responseLimit: 'guide', signal: request.signal });
    } catch (err) {
      throw signal?.aborted ? abortReason(signal) : redactedError(err);
    }
    requireOk(response, (status) => 'EPG download failed: ' + status);
    // The body need not pass the page: the cutting worker reads it from the shell's socket when
    // the shell offers one (pumping it through the page costs the page its frames). The shell
    // hands over the body of the response it answered; the page's view of it is read under the
    // guide's floor and deadline, which the socket's reader is given too.
    const watched = watchedSource(response);
    const socket = () => bodySocket(watched?.source ?? response);
    const declared = declaredBytes(response) ?? undefined;
    let map: ProgramMap;
    try {
      map = response.body
        ? await parse(response.body, {
            connectionId,
            writeCache: true,
            signal: request.signal,
            socket,
            declaredBytes: declared,
            bodyGuard: watched?.guard,
            onBodyRead: () => onProgress?.('Parsing EPG data...'),
            onParsed: () => onProgress?.('Caching guide data...'),
          })
        : new Map();
    } catch (err) {
      throw signal?.aborted ? abortReason(signal) : redactedError(err);
    }
    // A body without any programme (an error page, garbage) is no guide: the cache keeps its
    // earlier guide and the failure is shown.
    if (map.size === 0) throw new Error(EPG_EMPTY_MESSAGE);
    onProgress?.('EPG loaded: ' + map.size + ' channels with guide data');
    return map;
  } catch (err) {
    request.abort(err);
    throw err;
  } finally {
    signal?.removeEventListener('abort', cancel);
  }
}

export function fetchXtreamEPG(
  creds: XtreamCredentials,
  onProgress?: ProgressCallback,
  connectionId?: string,
  options?: GuideLoadOptions,
): Promise<ProgramMap> {
  return downloadGuide(xmltvUrl(creds), userAgentInit(creds), onProgress, connectionId ?? null, options);
}

export function fetchXtreamConnectionEPG(
  connection: Connection,
  onProgress?: ProgressCallback,
  options?: GuideLoadOptions,
): Promise<ProgramMap> {
  return fetchXtreamEPG(toXtreamCredentials(connection), onProgress, connection.id, options);
}

export async function fetchM3UEPG(
  connection: Connection,
  onProgress?: ProgressCallback,
  options?: GuideLoadOptions,
): Promise<ProgramMap | null> {
  if (!connection.epgUrl) return null;
  return downloadGuide(connection.epgUrl, undefined, onProgress, connection.id, options);
}

/** The connection's guide, or null when it has none (free channels, M3U without guide URL). */
export async function fetchEPG(
  connection: Connection,
  onProgress?: ProgressCallback,
  options?: GuideLoadOptions,
): Promise<ProgramMap | null> {
  switch (connection.type) {
    case 'xtream':
      return fetchXtreamConnectionEPG(connection, onProgress, options);
    case 'm3u':
      return fetchM3UEPG(connection, onProgress, options);
    default:
      return null;
  }
}
