// Page-side client of the shell's HTTP service: a fetch(input, init) whose
// requests are made natively by the shell (plugin:http|*), not by the web
// view, so no origin rule applies. The body streams over fetch_read_body (or, handed to a
// worker, over the shell's loopback socket: bodySocket).
import { invoke } from '../invoke';

/** Explicit proxy for one scheme: a URL, or a URL with basic auth and exclusions. */
export type ProxyConfig =
  | string
  | {
      url: string;
      basicAuth?: { username: string; password: string };
      noProxy?: string;
    };

export interface Proxy {
  all?: ProxyConfig;
  http?: ProxyConfig;
  https?: ProxyConfig;
}

export interface DangerousSettings {
  acceptInvalidCerts?: boolean;
  acceptInvalidHostnames?: boolean;
}

/** A standard request init plus the service's own four fields. */
export interface ClientOptions extends RequestInit {
  /** 0: redirects are not followed; n: at most n are. Absent: 10. */
  maxRedirections?: number;
  /** Limit in milliseconds for establishing the connection. */
  connectTimeout?: number;
  proxy?: Proxy;
  danger?: DangerousSettings;
}

interface ResponseHead {
  status: number;
  statusText: string;
  headers: [string, string][];
  url: string;
  rid: number;
}

const CANCELLED = 'Request cancelled';
const NULL_BODY_STATUSES = [101, 103, 204, 205, 304];

function cancelled(): Error {
  return new Error(CANCELLED);
}

/** Where a body not yet read can be streamed from instead (the shell's loopback socket). */
export interface BodySocketOffer {
  url: string;
  token: string;
}

// The body id of each response whose body no read has touched yet.
const unreadBodies = new WeakMap<Response, number>();

/**
 * Hands a response's body to the shell's loopback socket, for a worker to read at full speed:
 * the socket's address and the one-connection token, or null when the body has been read from
 * already (or the shell offers no socket). Until a connection uses the token, the body can
 * still be read as usual.
 */
export async function bodySocket(response: Response): Promise<BodySocketOffer | null> {
  const rid = unreadBodies.get(response);
  if (rid === undefined) return null;
  try {
    return await invoke<BodySocketOffer>('plugin:http|fetch_body_socket', { rid });
  } catch {
    return null;
  }
}

// A command whose outcome nobody waits for.
function fireAndForget(cmd: string, rid: number): void {
  invoke(cmd, { rid }).catch(() => {});
}

/**
 * The body length a head declares: one content-length of digits and no transfer-encoding
 * (which would make the length meaningless); else undefined.
 */
export function declaredLength(pairs: [string, string][]): number | undefined {
  const lengths = pairs.filter(([name]) => name.toLowerCase() === 'content-length');
  if (lengths.length !== 1 || pairs.some(([name]) => name.toLowerCase() === 'transfer-encoding')) return undefined;
  const value = lengths[0][1].trim();
  return /^\d{1,15}$/.test(value) ? Number(value) : undefined;
}

export async function fetch(input: URL | Request | string, init?: RequestInit & ClientOptions): Promise<Response> {
  const signal = init?.signal;
  if (signal?.aborted) throw cancelled();

  const maxRedirections = init?.maxRedirections;
  const connectTimeout = init?.connectTimeout;
  const proxy = init?.proxy;
  const danger = init?.danger;
  if (init) {
    delete init.maxRedirections;
    delete init.connectTimeout;
    delete init.proxy;
    delete init.danger;
  }

  // The caller's headers as given (a Request would drop some names silently),
  // then whatever the Request itself adds, such as a body's content type.
  const headers = init?.headers ? new Headers(init.headers) : new Headers();
  const request = new Request(input, init);
  // (A request without a body has nothing to read: skip the asynchronous read.)
  const buffer = request.body === null ? null : await request.arrayBuffer();
  const data = buffer && buffer.byteLength !== 0 ? Array.from(new Uint8Array(buffer)) : null;
  for (const [name, value] of request.headers) {
    if (!headers.has(name)) headers.set(name, value);
  }
  const headerPairs: [string, string][] = Array.from(headers.entries()).map(([name, value]) => [name, String(value)]);

  if (signal?.aborted) throw cancelled();

  const rid = await invoke<number>('plugin:http|fetch', {
    clientConfig: {
      method: request.method,
      url: request.url,
      headers: headerPairs,
      data,
      maxRedirections,
      connectTimeout,
      proxy,
      danger,
    },
  });

  if (signal?.aborted) {
    fireAndForget('plugin:http|fetch_cancel', rid);
    throw cancelled();
  }
  let head: ResponseHead | undefined;
  signal?.addEventListener('abort', () => {
    if (!head) fireAndForget('plugin:http|fetch_cancel', rid);
  });

  head = await invoke<ResponseHead>('plugin:http|fetch_send', { rid });
  const bodyRid = head.rid;

  let body: ReadableStream<Uint8Array> | null = null;
  let setResponse = (_: Response) => {};
  if (NULL_BODY_STATUSES.includes(head.status)) {
    // The shell still holds the (empty) body: let it go.
    fireAndForget('plugin:http|fetch_cancel_body', bodyRid);
  } else {
    let done = false;
    let streamController: ReadableStreamDefaultController<Uint8Array> | undefined;
    const finish = () => {
      done = true;
      signal?.removeEventListener('abort', onAbort);
    };
    const onAbort = () => {
      if (done) return;
      finish();
      fireAndForget('plugin:http|fetch_cancel_body', bodyRid);
      streamController?.error(cancelled());
    };
    signal?.addEventListener('abort', onAbort);
    // The next read is asked for as soon as a piece arrives, so the shell is already sending
    // it while the page takes in the last one.
    const readNext = () => {
      const next = invoke<ArrayBuffer>('plugin:http|fetch_read_body', { rid: bodyRid });
      next.catch(() => {}); // a read still on its way when the body is let go
      return next;
    };
    let ahead: Promise<ArrayBuffer> | null = null;
    let response: Response | null = null;
    // Once the declared length has arrived the body is complete: the stream closes at once
    // instead of one more round trip later with the end marker. The read already on its way
    // still ends the body in the shell; should it bring anything but the end, the body is let go.
    const declared = declaredLength(head.headers);
    let received = 0;
    const endInBackground = (next: Promise<ArrayBuffer>) => {
      next.then(
        (last) => {
          const bytes = new Uint8Array(last);
          if (bytes.byteLength !== 1 || bytes[0] !== 1) fireAndForget('plugin:http|fetch_cancel_body', bodyRid);
        },
        () => fireAndForget('plugin:http|fetch_cancel_body', bodyRid),
      );
    };
    body = new ReadableStream<Uint8Array>(
      {
        start(controller) {
          streamController = controller;
        },
        async pull(controller) {
          if (response) unreadBodies.delete(response);
          if (done) return;
          let chunk: Uint8Array;
          try {
            const next = ahead ?? readNext();
            ahead = null;
            chunk = new Uint8Array(await next);
          } catch (failure) {
            if (done) return;
            finish();
            fireAndForget('plugin:http|fetch_cancel_body', bodyRid);
            controller.error(failure);
            return;
          }
          if (done) return;
          if (chunk.byteLength === 1 && chunk[0] === 1) {
            finish();
            controller.close();
            return;
          }
          ahead = readNext();
          received += chunk.byteLength - 1;
          controller.enqueue(chunk.subarray(0, chunk.byteLength - 1));
          if (received === declared) {
            finish();
            endInBackground(ahead);
            ahead = null;
            controller.close();
          }
        },
        cancel() {
          if (response) unreadBodies.delete(response);
          if (done) return;
          finish();
          fireAndForget('plugin:http|fetch_cancel_body', bodyRid);
        },
      },
      // Nothing is read before a reader asks: the body may go to the socket instead.
      { highWaterMark: 0 },
    );
    setResponse = (r) => {
      response = r;
      unreadBodies.set(r, bodyRid);
    };
    // Aborted while the head was already on its way: the body is cancelled too.
    if (signal?.aborted) onAbort();
  }

  // A status outside 200-599 makes this throw the page's RangeError.
  const response = new Response(body, { status: head.status, statusText: head.statusText });
  setResponse(response);
  return withShellFields(response, head.url, head.headers);
}

// The final URL and the service's header pairs, on a response and its clones.
function withShellFields(response: Response, url: string, pairs: [string, string][]): Response {
  const headers = new Headers(pairs);
  Object.defineProperty(response, 'url', { value: url, enumerable: true });
  Object.defineProperty(response, 'headers', { value: headers, enumerable: true });
  const clone = response.clone.bind(response);
  Object.defineProperty(response, 'clone', {
    value: () => withShellFields(clone(), url, pairs),
  });
  return response;
}
