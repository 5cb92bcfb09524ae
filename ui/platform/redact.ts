// Removes account credentials from texts before they are shown or logged. Failure
// texts of the HTTP service quote the whole request URL, and Xtream Codes URLs carry
// the user name and password in their query or path. One rule finds them, for every
// stream path layout and every secret query name; its callers choose the marks: texts
// and logs read "***" where a secret was, the stream diagnostics name what was removed.
// The shell's own log lines follow the same rule (shell/services/http/redact.cpp); both
// are checked against tests/fixtures/redaction-cases.json.

/** What stands where a secret was: in user information, in a stream path, in a query value. */
export interface RedactionMarks {
  userInfo: string;
  user: string;
  password: string;
  value: string;
}

const LOG_MARKS: RedactionMarks = { userInfo: '***', user: '***', password: '***', value: '***' };

// The stream kinds whose paths read /<kind>/<user>/<pass>/…: Xtream Codes serves live
// channels, films, series episodes and catch-up under these; the short form of a live
// stream is /<user>/<pass>/<numeric id>[.ext] right under the host.
const STREAM_PATH_KINDS: readonly string[] = ['live', 'movie', 'series', 'timeshift'];

const SEGMENT = '[^\\s/?#]+';
const SCHEME_AND_HOST = '(?<![a-z0-9+.-])([a-z][a-z0-9+.-]*:\\/\\/[^\\s/?#]+\\/)';

// (Each pattern starts only where its first run starts, so long texts take linear time.)
// scheme://user:pass@host, up to the last "@" before the path: a password may hold a raw "@".
const USER_INFO = /(?<![a-z0-9+.-])([a-z][a-z0-9+.-]*:\/\/)[^\s/?#]+@/gi;
// /live/<user>/<pass>/ and the other kinds
const STREAM_PATH = new RegExp(`(\\/(?:${STREAM_PATH_KINDS.join('|')})\\/)${SEGMENT}\\/${SEGMENT}(?=\\/)`, 'gi');
// /hlsr/<token>/<user>/<pass>/: the address a panel redirects a live HLS request to
const HLS_REDIRECT_PATH = new RegExp(`(\\/hlsr\\/)${SEGMENT}\\/${SEGMENT}\\/${SEGMENT}(?=\\/)`, 'gi');
// /token/<token>/: load balancers put the session in the path of the redirect target
const TOKEN_PATH = new RegExp(`(\\/token\\/)${SEGMENT}(?=\\/)`, 'gi');
// scheme://host[:port]/<user>/<pass>/<numeric id>, the id ending the URL or followed by
// anything but a letter, digit, "_", "-" or "/" (an extension, a query, punctuation)
const SHORT_STREAM_PATH = new RegExp(`${SCHEME_AND_HOST}${SEGMENT}\\/${SEGMENT}(?=\\/\\d+(?![\\w/-]))`, 'gi');
// "?name=", "&name=" or ";name=" (the value follows)
const QUERY_NAME = /[?&;]([^\s=&#?;]*)=/g;
// A query value: everything up to the next pair or the end of the URL ("?" included: a
// password may hold one)
const QUERY_VALUE = /[^\s&#;]*/y;
const SECRET_NAME = /user|pass|token|key|auth|session/i;
// A URL percent-encoded inside another ("http%3A%2F%2F…" in a query value or a path, or
// encoded twice, "http%253A%252F%252F…"): the characters an encoder leaves as they are,
// and the escapes.
const ENCODED_URL = /(?<![a-z0-9+.-])[a-z][a-z0-9+.-]*%(?:25)*3A%(?:25)*2F%(?:25)*2F[a-z0-9\-._~!*'()%+]*/gi;
// URLs encoded within URLs deeper than this are masked whole.
const MAX_ENCODED_DEPTH = 4;

/** Whether a query parameter of this name holds a secret (the words anywhere, any letter case). */
export function isSecretName(name: string): boolean {
  return SECRET_NAME.test(name);
}

function maskValue(value: string, mark: string): string {
  // Keep a closing bracket that ends a quoted URL, such as "(http://…&password=x)".
  const closers = !value.includes('(') ? (/\)+$/.exec(value)?.[0] ?? '') : '';
  return value === '' ? value : mark + closers;
}

function maskQueryValues(text: string, mark: string): string {
  // A pair whose name holds no secret is only passed over up to its value: the value may
  // be a URL with a query of its own ("?next=http://…?username=…").
  let out = '';
  let at = 0;
  QUERY_NAME.lastIndex = 0;
  for (let m = QUERY_NAME.exec(text); m !== null; m = QUERY_NAME.exec(text)) {
    const valueStart = m.index + m[0].length;
    out += text.slice(at, valueStart);
    at = valueStart;
    if (!isSecretName(m[1] ?? '')) continue;
    QUERY_VALUE.lastIndex = valueStart;
    const value = QUERY_VALUE.exec(text)?.[0] ?? '';
    out += maskValue(value, mark);
    at = valueStart + value.length;
    QUERY_NAME.lastIndex = at;
  }
  return out + text.slice(at);
}

// Percent-decoding of one level; escapes that are not two hexadecimal digits stay.
function percentDecode(text: string): string {
  const bytes: number[] = [];
  for (let i = 0; i < text.length; i++) {
    const hex = text[i] === '%' ? text.slice(i + 1, i + 3) : '';
    if (/^[0-9a-f]{2}$/i.test(hex)) {
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else {
      bytes.push(text.charCodeAt(i)); // the pattern admits only ASCII here
    }
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

function redactEncodedUrls(text: string, marks: RedactionMarks, depth: number): string {
  return text.replace(ENCODED_URL, (encoded: string) => {
    if (depth >= MAX_ENCODED_DEPTH) return marks.value;
    const decoded = percentDecode(encoded);
    const redacted = redactAt(decoded, marks, depth + 1);
    // Unchanged when nothing was found; else encoded again, the marks left readable.
    return redacted === decoded ? encoded : encodeURIComponent(redacted);
  });
}

function redactAt(text: string, marks: RedactionMarks, depth: number): string {
  const account = `$1${marks.user}/${marks.password}`;
  const withEncoded = text.includes('%') ? redactEncodedUrls(text, marks, depth) : text;
  return maskQueryValues(
    withEncoded
      .replace(USER_INFO, `$1${marks.userInfo}@`)
      .replace(STREAM_PATH, account)
      .replace(HLS_REDIRECT_PATH, `$1${marks.value}/${marks.user}/${marks.password}`)
      .replace(TOKEN_PATH, `$1${marks.value}`)
      .replace(SHORT_STREAM_PATH, account),
    marks.value,
  );
}

/** The text with every credential the rule finds replaced by the given marks. */
export function redactWithMarks(text: string, marks: RedactionMarks): string {
  if (typeof text !== 'string' || text === '') return text;
  return redactAt(text, marks, 0);
}

/** The text as logs and messages show it: "***" where a secret was. */
export function redactCredentials(text: string): string {
  return redactWithMarks(text, LOG_MARKS);
}
