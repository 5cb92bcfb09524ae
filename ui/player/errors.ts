// Error texts of the stream player. Every text that may quote a URL passes through the
// application's one redaction before it is shown, logged or copied.
import { isSecretName, redactCredentials } from '../platform/redact';

const SEPARATOR = ' \u00b7 ';

export interface HlsErrorLike {
  fatal?: unknown;
  type?: unknown;
  details?: unknown;
  sourceBufferName?: unknown;
  mimeType?: unknown;
  reason?: unknown;
  error?: unknown;
}

/** One line about an hls.js error: "fatal networkError: manifestLoadError · …", credentials removed. */
export function summarizeHlsError(data: HlsErrorLike): string {
  const text = (value: unknown) => (typeof value === 'string' ? value : undefined);
  const parts = [
    `${data.fatal === true ? 'fatal' : 'non-fatal'} ${text(data.type) ?? 'unknown'}: ${text(data.details) ?? 'unknown'}`,
  ];
  const sourceBuffer = text(data.sourceBufferName);
  if (sourceBuffer !== undefined) parts.push(`sourceBuffer=${sourceBuffer}`);
  const mimeType = text(data.mimeType);
  if (mimeType !== undefined) parts.push(mimeType);
  const reason = text(data.reason);
  if (reason !== undefined) parts.push(reason);
  const message =
    data.error instanceof Error || (data.error !== null && typeof data.error === 'object')
      ? text((data.error as { message?: unknown }).message)
      : undefined;
  if (message && message !== reason) parts.push(message);
  return redactCredentials(parts.join(SEPARATOR));
}

const LIVE_PATH = /\/live\/[^/]*\/[^/]*\//;
const SHORT_PATH = /^\/([^/]+)\/([^/]+)\/(?=[^/]+$)/;

/**
 * The stream URL as diagnostics show it: user information, the account segments of
 * /live/<user>/<pass>/… and of /<user>/<pass>/<id> paths, and secret-looking query values
 * replaced.
 */
export function redactStreamUrl(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return url.replace(LIVE_PATH, '/live/[user]/[password]/');
  }
  if (parsed.username) parsed.username = '[redacted]';
  if (parsed.password) parsed.password = '[redacted]';
  let path = parsed.pathname.replace(LIVE_PATH, '/live/[user]/[password]/');
  // The application's redaction decides which short paths carry an account.
  if (path === parsed.pathname && SHORT_PATH.test(path)) {
    const probe = redactCredentials(`${parsed.protocol}//${parsed.host}${path}`);
    if (probe !== `${parsed.protocol}//${parsed.host}${path}`) path = path.replace(SHORT_PATH, '/[user]/[password]/');
  }
  parsed.pathname = path;
  for (const name of new Set(parsed.searchParams.keys())) {
    if (isSecretName(name)) parsed.searchParams.set(name, '[redacted]');
  }
  return parsed.href;
}

/** Texts of the video element's own error. */
export function mediaErrorText(error: MediaError | null | undefined): string {
  if (!error) return 'Playback failed';
  switch (error.code) {
    case 1:
      return 'Playback was aborted';
    case 2:
      return 'Network error while loading stream';
    case 3:
      return 'Stream decode error';
    case 4:
      return 'Stream format is not supported';
    default:
      return redactCredentials(error.message) || 'Playback failed';
  }
}

/** The codecs named by a MIME type's codecs parameter. */
export function codecsOf(mimeType: unknown): string[] {
  if (typeof mimeType !== 'string') return [];
  const match = /codecs\s*=\s*(?:"([^"]*)"|'([^']*)'|([^;]*))/i.exec(mimeType);
  const list = match ? (match[1] ?? match[2] ?? match[3] ?? '') : '';
  return list
    .split(',')
    .map((c) => c.trim())
    .filter((c) => c !== '');
}

/**
 * The text for a stream whose codec this system cannot decode. A system without an HEVC decoder
 * lacks the GStreamer plugins for it (the only way to add decoders here): the text names the
 * codecs (HEVC when the stream declares none) and the missing plugin. A system that decodes HEVC
 * has those plugins, so the format itself is what cannot be played.
 */
export function unplayableCodecText(codecs: readonly string[], hevcDecodable: boolean): string {
  if (hevcDecodable) return 'Unsupported codec - this stream uses a format that cannot be played';
  const named = codecs.length > 0 ? codecs.join(', ') : 'HEVC (H.265)';
  return `Unsupported codec - this system cannot decode ${named} (a GStreamer plugin for it is missing)`;
}
