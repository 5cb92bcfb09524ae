// How long a request that a user waits on may go without an answer. The shell's HTTP service
// limits only the connect; a server that accepts the connection and then says nothing (an
// overloaded or blocked panel does) would otherwise keep the wizard, the server test and the
// start-up connect waiting for ever. Over its limit a request is aborted, which withdraws it
// in the shell (or releases its body), and fails with a text that names the limit.

export interface ResponseLimits {
  /** The response head must arrive within this many milliseconds. */
  headersMs: number;
  /** The body fails when it delivers nothing for this long; null leaves that to the caller. */
  bodyIdleMs: number | null;
}

export const RESPONSE_LIMITS = {
  /** The account check and server tests: a working panel answers these at once. */
  account: { headersMs: 20_000, bodyIdleMs: 30_000 },
  /** Channel lists, playlists and free-country downloads: big providers build these slowly. */
  list: { headersMs: 60_000, bodyIdleMs: 30_000 },
  /** Guide downloads: the head as for lists; the body keeps the guide reader's own stall limit. */
  guide: { headersMs: 60_000, bodyIdleMs: null },
} as const satisfies Record<string, ResponseLimits>;

export type ResponseLimitKind = keyof typeof RESPONSE_LIMITS;

type LimitOverrides = Partial<Record<ResponseLimitKind, Partial<ResponseLimits>>>;

declare global {
  // Tests of the built application shorten the limits by setting this before requests start.
  var __VELMORA_RESPONSE_LIMITS__: LimitOverrides | undefined;
}

/** The limits of a kind of request, read at every request. */
export function responseLimits(kind: ResponseLimitKind): ResponseLimits {
  const override = globalThis.__VELMORA_RESPONSE_LIMITS__?.[kind];
  return { ...RESPONSE_LIMITS[kind], ...override };
}

function seconds(ms: number): string {
  const s = Math.round(ms / 100) / 10;
  return s === 1 ? '1 second' : `${s} seconds`;
}

export function noAnswerText(ms: number): string {
  return `No answer from the server within ${seconds(ms)}`;
}

export function stalledText(ms: number): string {
  return `The server sent nothing for ${seconds(ms)}`;
}

type Send = (signal: AbortSignal) => Promise<Response>;

/**
 * Runs `send` with an abort signal of its own that follows `outer` and fires when a limit is
 * passed; the response's body, when watched, fails after `bodyIdleMs` without a byte.
 */
export async function withinLimits(send: Send, limits: ResponseLimits, outer?: AbortSignal | null): Promise<Response> {
  const abort = new AbortController();
  let over: string | null = null;
  const follow = () => abort.abort();
  if (outer?.aborted) abort.abort();
  else outer?.addEventListener('abort', follow, { once: true });
  const stopFollowing = () => outer?.removeEventListener('abort', follow);
  const passLimit = (text: string) => {
    over ??= text;
    abort.abort();
  };

  const timer = setTimeout(() => passLimit(noAnswerText(limits.headersMs)), limits.headersMs);
  let response: Response;
  try {
    response = await send(abort.signal);
  } catch (failure) {
    stopFollowing();
    throw over !== null ? new Error(over) : failure;
  } finally {
    clearTimeout(timer);
  }
  if (over !== null) {
    // The head came in as the limit passed; the abort has already let its body go.
    response.body?.cancel().catch(() => {});
    stopFollowing();
    throw new Error(over);
  }
  if (!response.body || limits.bodyIdleMs === null) {
    if (!response.body) stopFollowing();
    return response;
  }
  return watchBody(response, limits.bodyIdleMs, passLimit, () => over, stopFollowing);
}

/** The response a watched one reads from, and its body's stall limit. */
export interface WatchedSource {
  source: Response;
  idleMs: number;
}

const watchedSources = new WeakMap<Response, WatchedSource>();

/**
 * For a response whose body is watched here: the response it reads from (whose body the shell
 * can still hand to its socket while the watched body is unread) and the stall limit.
 */
export function watchedSource(response: Response): WatchedSource | undefined {
  return watchedSources.get(response);
}

function watchBody(
  response: Response,
  idleMs: number,
  passLimit: (text: string) => void,
  overText: () => string | null,
  done: () => void,
): Response {
  const reader = response.body!.getReader();
  const body = new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const idle = new Promise<never>((_, reject) => {
          timer = setTimeout(() => {
            passLimit(stalledText(idleMs));
            reject(new Error(stalledText(idleMs)));
          }, idleMs);
        });
        let next: ReadableStreamReadResult<Uint8Array>;
        try {
          next = await Promise.race([reader.read(), idle]);
        } catch (failure) {
          reader.cancel().catch(() => {});
          done();
          const over = overText();
          controller.error(over !== null ? new Error(over) : failure);
          return;
        } finally {
          clearTimeout(timer);
        }
        if (next.done) {
          done();
          controller.close();
        } else controller.enqueue(next.value);
      },
      cancel(reason) {
        done();
        return reader.cancel(reason);
      },
    },
    // Nothing is pulled before a reader asks: until then the body may still go to the socket.
    { highWaterMark: 0 },
  );
  const watched = new Response(body, {
    status: response.status,
    statusText: response.statusText,
    headers: response.headers,
  });
  Object.defineProperty(watched, 'url', { value: response.url, enumerable: true });
  watchedSources.set(watched, { source: response, idleMs });
  // WebKit's readers of a whole body fail with a text of their own made from the stream's
  // error ("Error: ..."); whoever reads the body gets the limit's own text.
  for (const method of ['text', 'json', 'arrayBuffer', 'blob', 'bytes'] as const) {
    const read = (watched as Partial<Record<typeof method, () => Promise<unknown>>>)[method]?.bind(watched);
    if (!read) continue;
    Object.defineProperty(watched, method, {
      value: () =>
        read().catch((failure: unknown) => {
          const over = overText();
          throw over !== null ? new Error(over) : failure;
        }),
    });
  }
  return watched;
}
