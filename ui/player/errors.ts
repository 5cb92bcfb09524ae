// Error texts of the stream player. Every text that may quote a URL passes through the
// application's one redaction before it is shown, logged or copied.
import { isSecretName, redactCredentials, redactWithMarks, type RedactionMarks } from '../platform/redact';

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

/** The diagnostics name what they removed; the rule that finds it is the log's. */
const DIAGNOSTIC_MARKS: RedactionMarks = {
  userInfo: '[redacted]',
  user: '[user]',
  password: '[password]',
  value: '[redacted]',
};

/**
 * The stream URL as diagnostics show it: user information, the account segments of every
 * stream path layout, secret-looking query values and the credentials of a URL inside a query
 * value replaced, written out again by the URL serialiser (which escapes the marks in user
 * information and query, not in the path).
 */
export function redactStreamUrl(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return redactWithMarks(url, DIAGNOSTIC_MARKS);
  }
  if (parsed.username) parsed.username = DIAGNOSTIC_MARKS.userInfo;
  if (parsed.password) parsed.password = DIAGNOSTIC_MARKS.userInfo;
  // The path is read as the rest of a URL, so that the short layout sees where the host ends.
  const origin = `${parsed.protocol}//${parsed.host}`;
  parsed.pathname = redactWithMarks(origin + parsed.pathname, DIAGNOSTIC_MARKS).slice(origin.length);
  // A value under another name may be a URL of its own (a proxy's target), with its account.
  const pairs = [...parsed.searchParams];
  const redacted = pairs.map(([name, value]) => [
    name,
    isSecretName(name) ? DIAGNOSTIC_MARKS.value : redactWithMarks(value, DIAGNOSTIC_MARKS),
  ]);
  if (redacted.some(([, value], i) => value !== pairs[i]?.[1]))
    parsed.search = new URLSearchParams(redacted).toString();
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
