// Removes account credentials from texts before they are shown or logged. Failure
// texts of the HTTP service quote the whole request URL, and Xtream Codes URLs carry
// the user name and password in their query or path. Texts read "***" where a secret was;
// the stream diagnostics write their URL with named marks instead (player/errors.ts), from
// the same rule of which names hold a secret.

const MASK = '***';

// scheme://user:pass@host → scheme://***@host
// (Each pattern starts only where its first run starts, so long texts take linear time.)
const USER_INFO = /(?<![a-z0-9+.-])([a-z][a-z0-9+.-]*:\/\/)[^\s/?#@]+@/gi;

// /live/<user>/<pass>/ (and the other stream kinds of the same layout)
const STREAM_PATH = /(\/(?:live|movie|series|timeshift)\/)[^\s/?#]+\/[^\s/?#]+(?=\/)/gi;

// scheme://host[:port]/<user>/<pass>/<numeric id>[.ext]
const SHORT_STREAM_PATH =
  /(?<![a-z0-9+.-])([a-z][a-z0-9+.-]*:\/\/[^\s/?#]+\/)[^\s/?#]+\/[^\s/?#]+(?=\/\d+(?:\.[a-z0-9]+)?(?=[\s?#)"',]|$))/gi;

// ?username=…, &password=…, ;token=… and every other name holding one of the words
const QUERY_PAIR = /([?&;]([^\s=&#?;]*)=)([^\s&#;]*)/g;
const SECRET_NAME = /user|pass|token|key|auth|session/i;

/** Whether a query parameter of this name holds a secret (the words anywhere, any letter case). */
export function isSecretName(name: string): boolean {
  return SECRET_NAME.test(name);
}

function maskValue(value: string): string {
  // Keep a closing bracket that ends a quoted URL, such as "(http://…&password=x)".
  const closers = !value.includes('(') ? (/\)+$/.exec(value)?.[0] ?? '') : '';
  return value === '' ? value : MASK + closers;
}

export function redactCredentials(text: string): string {
  if (typeof text !== 'string' || text === '') return text;
  return text
    .replace(USER_INFO, `$1${MASK}@`)
    .replace(STREAM_PATH, `$1${MASK}/${MASK}`)
    .replace(SHORT_STREAM_PATH, `$1${MASK}/${MASK}`)
    .replace(QUERY_PAIR, (all, head: string, name: string, value: string) =>
      isSecretName(name) ? head + maskValue(value) : all,
    );
}
