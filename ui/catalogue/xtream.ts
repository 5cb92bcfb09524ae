// Xtream Codes client: server addresses, account check, server test with fallback,
// live categories and streams, and their mapping to channels.
import type { Connection } from '../platform/connections';
import { type HttpInit, fetchUrl } from '../platform/http';
import { failureText, requireOk } from '../platform/failure';
import { redactCredentials } from '../platform/redact';
import { Deadline, durationText, noAnswerText, waitLimit } from '../platform/responseLimits';
import type { Channel, GuideData, ProgressCallback, ServerStatus, XtreamCredentials } from './types';

export const XTREAM_ENDPOINT_FILES: ReadonlySet<string> = new Set(['player_api.php', 'xmltv.php', 'get.php']);
export const XTREAM_PATH_WORDS: ReadonlySet<string> = new Set(['live', 'movie', 'series', 'timeshift']);
export const URL_SCHEME_PATTERN = /^[a-z][a-z0-9+.-]*:\/\//i;

/** Account reply of player_api.php; only user_info is read. */
export interface XtreamAccountReply {
  user_info?: { auth?: unknown; status?: unknown; message?: unknown } | null;
  [member: string]: unknown;
}

export interface XtreamCategory {
  category_id?: unknown;
  category_name?: unknown;
  [member: string]: unknown;
}

export interface XtreamStream {
  stream_id?: unknown;
  name?: unknown;
  stream_icon?: unknown;
  epg_channel_id?: unknown;
  category_id?: unknown;
  num?: unknown;
  [member: string]: unknown;
}

function withoutTrailingSlashes(text: string): string {
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 0x2f) end--;
  return text.slice(0, end);
}

/** Whatever the user typed as a server address → base URL without endpoint, query or trailing "/". */
export function normalizeServerUrl(input: string): string {
  const trimmed = (input ?? '').trim();
  if (trimmed === '') return '';
  const text = URL_SCHEME_PATTERN.test(trimmed) ? trimmed : 'http://' + trimmed;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    const cut = text.search(/[?#]/);
    return withoutTrailingSlashes(cut < 0 ? text : text.slice(0, cut));
  }
  const segments = url.pathname.split('/').filter((s) => s !== '');
  const found = segments.findIndex((s) => {
    const lower = s.toLowerCase();
    return XTREAM_ENDPOINT_FILES.has(lower) || XTREAM_PATH_WORDS.has(lower);
  });
  if (found >= 0) url.pathname = found === 0 ? '' : '/' + segments.slice(0, found).join('/');
  url.search = '';
  url.hash = '';
  return withoutTrailingSlashes(url.href);
}

export function toXtreamCredentials(connection: Connection): XtreamCredentials {
  const creds: XtreamCredentials = {
    server: connection.server ?? '',
    username: connection.username ?? '',
    password: connection.password ?? '',
  };
  if (connection.fallbackServers !== undefined) creds.fallbackServers = connection.fallbackServers;
  if (connection.userAgent !== undefined) creds.userAgent = connection.userAgent;
  return creds;
}

export function xtreamBaseUrl(creds: XtreamCredentials): string {
  return normalizeServerUrl(creds.server);
}

export function playerApiUrl(creds: XtreamCredentials): string {
  return (
    xtreamBaseUrl(creds) +
    '/player_api.php?username=' +
    encodeURIComponent(creds.username) +
    '&password=' +
    encodeURIComponent(creds.password)
  );
}

/** The account's own User-Agent when it has one; otherwise the HTTP layer's default applies. */
export function userAgentInit(creds: XtreamCredentials): HttpInit {
  const agent = (creds.userAgent ?? '').trim();
  return agent ? { headers: { 'User-Agent': agent } } : {};
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function userInfoOf(reply: unknown): Record<string, unknown> | null {
  return isRecord(reply) && isRecord(reply.user_info) ? reply.user_info : null;
}

/** The account's error text, or undefined when the reply reports none. */
export function accountError(reply: unknown): string | undefined {
  const info = userInfoOf(reply);
  if (!info) return undefined;
  const { auth, status, message } = info;
  if (auth !== undefined && auth !== null && auth !== 1 && auth !== '1') {
    return typeof message === 'string' && message !== '' ? message : 'Invalid credentials';
  }
  if (status !== undefined && status !== null && status !== '' && String(status).toLowerCase() !== 'active') {
    return 'Account ' + String(status);
  }
  return undefined;
}

/** What a server failure says when it says nothing of its own. */
export const CONNECTION_FAILED = 'Connection failed';

/** What a reply that is not the JSON asked for reads, whether broken or of the wrong shape. */
export const INVALID_RESPONSE = 'Invalid response';

/**
 * The body as JSON. A body cut off mid-way or not JSON at all fails as INVALID_RESPONSE, not with
 * the web view's own parse message ("The string did not match the expected pattern.").
 */
async function jsonReply(res: Response): Promise<unknown> {
  const body = await res.text();
  try {
    return JSON.parse(body) as unknown;
  } catch {
    throw new Error(INVALID_RESPONSE);
  }
}

/** `signal` ends the check early: a walk over servers gives it its own deadline. */
export async function authenticateXtream(creds: XtreamCredentials, signal?: AbortSignal): Promise<XtreamAccountReply> {
  const res = requireOk(
    await fetchUrl(playerApiUrl(creds), { ...userAgentInit(creds), responseLimit: 'account', signal }),
    (status) => 'Auth failed: ' + status,
  );
  const reply = (await jsonReply(res)) as XtreamAccountReply;
  const error = accountError(reply);
  if (error !== undefined) throw new Error(error);
  return reply;
}

/** Tests one server for the server lists; never fails. */
export async function testXtreamServer(
  server: string,
  username: string,
  password: string,
  userAgent?: string,
  signal?: AbortSignal,
): Promise<ServerStatus> {
  const started = performance.now();
  try {
    const creds: XtreamCredentials = { server: normalizeServerUrl(server), username, password, userAgent };
    const res = requireOk(
      await fetchUrl(playerApiUrl(creds), { ...userAgentInit(creds), responseLimit: 'account', signal }),
      (status) => 'HTTP ' + status,
    );
    const latencyMs = Math.round(performance.now() - started);
    const reply = await jsonReply(res);
    if (!isRecord(reply) || !reply.user_info) return { online: false, error: INVALID_RESPONSE };
    const error = accountError(reply);
    if (error !== undefined) return { online: false, error: redactCredentials(error) };
    return { online: true, latencyMs };
  } catch (failure) {
    return { online: false, error: failureText(failure, CONNECTION_FAILED) };
  }
}

export interface XtreamConnectResult {
  auth: XtreamAccountReply;
  activeCreds: XtreamCredentials;
}

/** What the walk over an account's servers fails with when its bound passes before one answered. */
export function walkTimedOutText(ms: number, tried: number, count: number): string {
  return `No server answered within ${durationText(ms)} (${tried} of ${count} servers tried)`;
}

/**
 * Tries the primary server, then each fallback in order, until one accepts the account. The
 * walk as a whole ends within its bound (WAIT_LIMITS), however many servers are dead: the one
 * being tried when it passes is given up, and the rest are not tried.
 */
export async function connectWithFallback(
  creds: XtreamCredentials,
  progress?: ProgressCallback,
): Promise<XtreamConnectResult> {
  const candidates = [creds.server, ...(creds.fallbackServers ?? [])]
    .map((s) => normalizeServerUrl(s))
    .filter((s) => s !== '');
  if (candidates.length === 0) throw new Error('All servers failed');
  const bound = waitLimit('fallbackWalk');
  const deadline = new Deadline(bound, noAnswerText(bound));
  try {
    for (let i = 0; i < candidates.length; i++) {
      const candidate = candidates[i];
      const label = i === 0 ? 'primary' : `fallback ${i}`;
      progress?.(`Trying ${label} server...`);
      const attempt: XtreamCredentials = { ...creds, server: candidate };
      try {
        const auth = await authenticateXtream(attempt, deadline.signal);
        if (i > 0) progress?.(`Connected via ${label} server`);
        return { auth, activeCreds: attempt };
      } catch (failure) {
        const message = failureText(failure, CONNECTION_FAILED);
        console.warn(`Server ${redactCredentials(candidate)} (${label}) failed: ${message}`);
        if (i === candidates.length - 1) {
          throw new Error(`All ${candidates.length} servers failed. Last error: ${message}`);
        }
        if (deadline.passed) throw new Error(walkTimedOutText(bound, i + 1, candidates.length));
      }
    }
  } finally {
    deadline.dispose();
  }
  throw new Error('All servers failed');
}

async function fetchActionList(
  creds: XtreamCredentials,
  action: string,
  what: 'categories' | 'streams',
): Promise<unknown[]> {
  const res = requireOk(
    await fetchUrl(playerApiUrl(creds) + '&action=' + action, { ...userAgentInit(creds), responseLimit: what }),
    (status) => `Failed to get ${what}: ${status}`,
  );
  const list = await jsonReply(res);
  if (!Array.isArray(list)) throw new Error(`Failed to get ${what}: the server sent no list`);
  return list;
}

export function fetchLiveCategories(creds: XtreamCredentials): Promise<XtreamCategory[]> {
  return fetchActionList(creds, 'get_live_categories', 'categories') as Promise<XtreamCategory[]>;
}

export function fetchLiveStreams(creds: XtreamCredentials): Promise<XtreamStream[]> {
  return fetchActionList(creds, 'get_live_streams', 'streams') as Promise<XtreamStream[]>;
}

function liveStreamPrefix(creds: XtreamCredentials): string {
  return (
    xtreamBaseUrl(creds) +
    '/live/' +
    encodeURIComponent(creds.username) +
    '/' +
    encodeURIComponent(creds.password) +
    '/'
  );
}

export function liveStreamUrl(creds: XtreamCredentials, streamId: unknown): string {
  return liveStreamPrefix(creds) + String(streamId) + '.m3u8';
}

function optionalText(value: unknown): string | undefined {
  return value === undefined || value === null || value === '' ? undefined : String(value);
}

function channelNumber(num: unknown): number {
  const n = typeof num === 'number' ? num : Number(num);
  return Number.isFinite(n) ? n : 0;
}

/** One channel per stream, in stream order, with stream URLs on the given (answering) server. */
export function mapXtreamChannels(
  streams: readonly XtreamStream[],
  categories: readonly XtreamCategory[],
  creds: XtreamCredentials,
): Channel[] {
  const categoryNames = new Map<unknown, unknown>();
  for (const category of categories) {
    if (isRecord(category)) categoryNames.set(category.category_id, category.category_name);
  }
  const prefix = liveStreamPrefix(creds);
  const channels: Channel[] = [];
  for (const stream of streams) {
    if (!isRecord(stream)) continue;
    const channel: Channel = {
      id: 'xtream-' + String(stream.stream_id),
      name: typeof stream.name === 'string' ? stream.name : stream.name == null ? '' : String(stream.name),
      streamUrl: prefix + String(stream.stream_id) + '.m3u8',
      number: channelNumber(stream.num),
    };
    const epgId = optionalText(stream.epg_channel_id);
    if (epgId !== undefined) channel.epgId = epgId;
    const logo = optionalText(stream.stream_icon);
    if (logo !== undefined) channel.logo = logo;
    const group = categoryNames.has(stream.category_id)
      ? optionalText(categoryNames.get(stream.category_id))
      : undefined;
    if (group !== undefined) channel.group = group;
    channels.push(channel);
  }
  return channels;
}

export interface XtreamLoadResult {
  data: GuideData;
  activeCreds: XtreamCredentials;
}

export async function loadXtreamAccount(
  creds: XtreamCredentials,
  progress?: ProgressCallback,
): Promise<XtreamLoadResult> {
  progress?.('Authenticating...');
  const { activeCreds } = await connectWithFallback(creds, progress);
  progress?.('Loading channels...');
  const [categories, streams] = await Promise.all([fetchLiveCategories(activeCreds), fetchLiveStreams(activeCreds)]);
  const channels = mapXtreamChannels(streams, categories, activeCreds);
  progress?.(`${channels.length} channels loaded`);
  return { data: { channels, programs: new Map() }, activeCreds };
}
