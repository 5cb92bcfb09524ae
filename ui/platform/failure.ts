// Failures reach the interface as Errors, plain texts of the shell's HTTP service, or
// anything a library throws. Their texts often quote a request URL, and Xtream Codes URLs
// carry the user name and password, so every failure is shown or logged through here.
import { redactCredentials } from './redact';

function messageOf(failure: unknown): string | undefined {
  if (typeof failure === 'string') return failure;
  if (typeof failure !== 'object' || failure === null) return undefined;
  const message = (failure as { message?: unknown }).message;
  if (typeof message === 'string' && message !== '') return message;
  if (failure instanceof Error) return undefined;
  try {
    return JSON.stringify(failure);
  } catch {
    return undefined;
  }
}

/**
 * Any failure value as a text fit to show or log: an error's message, a text as it is, a plain
 * object as JSON, `fallback` when none of them says anything. Credentials are removed.
 */
export function failureText(failure: unknown, fallback = 'Unknown error'): string {
  const text = messageOf(failure);
  return redactCredentials(text === undefined || text === '' ? fallback : text);
}

/** Any failure value as an Error whose message is `failureText` of it. */
export function redactedError(failure: unknown, fallback?: string): Error {
  return new Error(failureText(failure, fallback));
}

/**
 * The same failure with credentials removed from its text, for rethrowing: a text stays a text,
 * an Error stays an Error of the same name (the very object when its message had nothing to
 * remove), anything else passes unchanged.
 */
export function redactFailure(failure: unknown): unknown {
  if (typeof failure === 'string') return redactCredentials(failure);
  if (failure instanceof Error) {
    const message = redactCredentials(failure.message);
    if (message === failure.message) return failure;
    const copy = new Error(message);
    copy.name = failure.name;
    return copy;
  }
  return failure;
}

/** A status outside 200-299, as the caller's own message. */
export class HttpStatusError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'HttpStatusError';
  }
}

/**
 * The response of a request that must succeed: a status outside 200-299 lets the body go and
 * fails with `failMessage` of the status.
 */
export function requireOk<R extends Pick<Response, 'ok' | 'status' | 'body'>>(
  response: R,
  failMessage: (status: number) => string,
): R {
  if (response.ok) return response;
  releaseBody(response);
  throw new HttpStatusError(failMessage(response.status), response.status);
}

/**
 * Lets go of a response body that will not be read (an error status, say): the shell holds a
 * streamed body until it is read or cancelled. A body that is already closed is no failure.
 */
export function releaseBody(response: Pick<Response, 'body'>): void {
  response.body?.cancel().catch(() => {});
}
