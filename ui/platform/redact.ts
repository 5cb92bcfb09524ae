// Removes account credentials from texts before they are shown or logged. Failure
// texts of the HTTP service quote the whole request URL, and Xtream Codes URLs carry
// the user name and password in their query or path. One rule finds them, for every
// stream path layout and every secret query name; its callers choose the marks: texts
// and logs read "***" where a secret was, the stream diagnostics name what was removed.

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
// scheme://user:pass@host
const USER_INFO = /(?<![a-z0-9+.-])([a-z][a-z0-9+.-]*:\/\/)[^\s/?#@]+@/gi;
// /live/<user>/<pass>/ and the other kinds
const STREAM_PATH = new RegExp(`(\\/(?:${STREAM_PATH_KINDS.join('|')})\\/)${SEGMENT}\\/${SEGMENT}(?=\\/)`, 'gi');
// scheme://host[:port]/<user>/<pass>/<numeric id>[.ext], ending the URL
const SHORT_STREAM_PATH = new RegExp(
  `${SCHEME_AND_HOST}${SEGMENT}\\/${SEGMENT}(?=\\/\\d+(?:\\.[a-z0-9]+)?(?=[\\s?#)"',]|$))`,
  'gi',
);
// ?username=…, &password=…, ;token=… and every other name holding one of the words
const QUERY_PAIR = /([?&;]([^\s=&#?;]*)=)([^\s&#;]*)/g;
const SECRET_NAME = /user|pass|token|key|auth|session/i;

/** Whether a query parameter of this name holds a secret (the words anywhere, any letter case). */
export function isSecretName(name: string): boolean {
  return SECRET_NAME.test(name);
}

function maskValue(value: string, mark: string): string {
  // Keep a closing bracket that ends a quoted URL, such as "(http://…&password=x)".
  const closers = !value.includes('(') ? (/\)+$/.exec(value)?.[0] ?? '') : '';
  return value === '' ? value : mark + closers;
}

/** The text with every credential the rule finds replaced by the given marks. */
export function redactWithMarks(text: string, marks: RedactionMarks): string {
  if (typeof text !== 'string' || text === '') return text;
  const account = `$1${marks.user}/${marks.password}`;
  return text
    .replace(USER_INFO, `$1${marks.userInfo}@`)
    .replace(STREAM_PATH, account)
    .replace(SHORT_STREAM_PATH, account)
    .replace(QUERY_PAIR, (all, head: string, name: string, value: string) =>
      isSecretName(name) ? head + maskValue(value, marks.value) : all,
    );
}

/** The text as logs and messages show it: "***" where a secret was. */
export function redactCredentials(text: string): string {
  return redactWithMarks(text, LOG_MARKS);
}
