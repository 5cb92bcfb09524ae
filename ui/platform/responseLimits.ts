// The limits of every request a user waits on. The shell's HTTP service limits only the connect;
// a server that accepts the connection and then says nothing (an overloaded or blocked panel
// does), trickles a byte now and then, or sends without end would otherwise keep the wizard, the
// server test and the start-up connect waiting for ever, or fill the web process's memory.
// Each kind of request takes one row of the table below, as curl's transfer options
// (CONNECTTIMEOUT, LOW_SPEED_LIMIT/TIME, MAXFILESIZE, TIMEOUT) are set on each transfer: the body
// is read through a guard built with them, checked in one place. Over a limit the request is
// aborted, which withdraws it in the shell (or releases its body), and fails with a
// `LimitError` whose text names the limit.
import { declaredBytes } from './bytes';

export interface LowSpeedFloor {
  /** Fewer bytes than this in one window fail the body. */
  bytes: number;
  windowMs: number;
}

export interface ResponseLimits {
  /** The response head must arrive within this many milliseconds; null: the caller times it. */
  headersMs: number | null;
  /** The body fails when it delivers nothing for this long; null leaves that to the caller. */
  bodyIdleMs: number | null;
  /** The body fails when it delivers less than this over a window; null: no floor here. */
  lowSpeed: LowSpeedFloor | null;
  /** The body fails once it passes this many bytes (a longer declared length fails at the head). */
  maxBytes: number | null;
  /** The whole answer, head and body, must be in this long after the request began. */
  totalMs: number | null;
}

const KB = 1024;
const MB = 1024 * KB;
const MINUTE = 60_000;

/**
 * Under 1 KB in 30 s is no download: a server sending a byte every few seconds is held open by
 * something that will not finish. A slow but steady link is far above it (a 40 MB playlist at
 * 1 Mbit/s delivers 3.75 MB in each window), and such a list loads well within its deadline.
 */
const FLOOR: LowSpeedFloor = { bytes: KB, windowMs: 30_000 };

export const RESPONSE_LIMITS = {
  /**
   * The account check and server tests: a working panel answers at once, with under 1 KB
   * (user_info and server_info). 1 MB leaves room for panels that pad the reply.
   */
  account: { headersMs: 20_000, bodyIdleMs: 30_000, lowSpeed: FLOOR, maxBytes: MB, totalMs: 45_000 },
  /**
   * Live categories: 152 categories are 12 KB and 106 are 8 KB in real replies (about 80 bytes
   * each), so 8 MB holds some 100,000. Big providers build their lists slowly: the head may take
   * a minute.
   */
  categories: { headersMs: MINUTE, bodyIdleMs: 30_000, lowSpeed: FLOOR, maxBytes: 8 * MB, totalMs: 10 * MINUTE },
  /**
   * Live streams: a real reply of 7,723 streams is 2.5 MB (about 330 bytes each); the largest
   * providers list 30,000 to 60,000 live streams (10-20 MB). 64 MB holds some 200,000.
   */
  streams: { headersMs: MINUTE, bodyIdleMs: 30_000, lowSpeed: FLOOR, maxBytes: 64 * MB, totalMs: 30 * MINUTE },
  /**
   * An M3U playlist: 3,464 entries are 1.4 MB in a real list (about 400 bytes each), and big
   * providers' playlists run to 40 MB. 128 MB is three times that; 30 minutes lets 40 MB come in
   * over a link of 200 kbit/s.
   */
  playlist: { headersMs: MINUTE, bodyIdleMs: 30_000, lowSpeed: FLOOR, maxBytes: 128 * MB, totalMs: 30 * MINUTE },
  /**
   * One country's playlist of the free catalogue: the largest real one is 1.4 MB (the United
   * States, 3,464 entries). The load of all countries has its own bound (WAIT_LIMITS).
   */
  country: { headersMs: MINUTE, bodyIdleMs: 30_000, lowSpeed: FLOOR, maxBytes: 16 * MB, totalMs: 2 * MINUTE },
  /**
   * Guide downloads: the head as for lists, the body under the same floor as every other one
   * (however it is read: by the page, or by the cutting worker from the shell's socket). The
   * largest real guides are about 1 GB of XML (a 988 MB one of 3,080,000 programmes); two hours
   * bring that in over a steady link of 1.1 Mbit/s, and a gzip guide (a tenth of the size) over
   * 110 kbit/s. The size limit and the stall limit are the guide reader's own (GUIDE_MAX_BYTES,
   * EPG_STALL_TIMEOUT_MS), with their own texts.
   */
  guide: { headersMs: MINUTE, bodyIdleMs: null, lowSpeed: FLOOR, maxBytes: null, totalMs: 120 * MINUTE },
  // Stream requests (the HLS loader): hls.js's load policies time them, so only their size is
  // bounded here.
  /**
   * A playlist: a live window is a few KB, a master under 10 KB. The longest real ones, a
   * 24-hour catch-up window of 6 s segments with a date on each (14,400 entries of about 200
   * bytes), come near 3 MB; 8 MB is well over twice that.
   */
  hlsPlaylist: { headersMs: null, bodyIdleMs: null, lowSpeed: null, maxBytes: 8 * MB, totalMs: null },
  /**
   * An AES-128 key is 16 bytes. 4 KB leaves room for any key a server wraps; a web page sent
   * in its place mostly fails here, not as a decryption error.
   */
  hlsKey: { headersMs: null, bodyIdleMs: null, lowSpeed: null, maxBytes: 4 * KB, totalMs: null },
  /**
   * A media segment is 2 to 10 s: 10 s at 25 Mbit/s (a 4K channel) is 31 MB, so 64 MB holds
   * 10 s at 50 Mbit/s. A continuous TS served as one segment, or a whole film, passes it.
   */
  hlsSegment: { headersMs: null, bodyIdleMs: null, lowSpeed: null, maxBytes: 64 * MB, totalMs: null },
} as const satisfies Record<string, ResponseLimits>;

export type ResponseLimitKind = keyof typeof RESPONSE_LIMITS;

/**
 * Waits made of several requests, each bounded as a whole: the walk over an account's servers
 * (a dead server costs its 15 s connect or 20 s head limit, so a few of them would add up) and
 * the load of the free countries one after another.
 */
export const WAIT_LIMITS = {
  fallbackWalk: 2 * MINUTE,
  freeCountries: 2 * MINUTE,
} as const satisfies Record<string, number>;

export type WaitLimitKind = keyof typeof WAIT_LIMITS;

type LimitOverrides = Partial<Record<ResponseLimitKind, Partial<ResponseLimits>>>;

declare global {
  // Tests of the built application shorten the limits by setting these before requests start.
  var __VELMORA_RESPONSE_LIMITS__: LimitOverrides | undefined;
  var __VELMORA_WAIT_LIMITS__: Partial<Record<WaitLimitKind, number>> | undefined;
}

/** The limits of a kind of request, read at every request. */
export function responseLimits(kind: ResponseLimitKind): ResponseLimits {
  const override = globalThis.__VELMORA_RESPONSE_LIMITS__?.[kind];
  return { ...RESPONSE_LIMITS[kind], ...override };
}

/** The bound of a wait made of several requests, read at every wait. */
export function waitLimit(kind: WaitLimitKind): number {
  return globalThis.__VELMORA_WAIT_LIMITS__?.[kind] ?? WAIT_LIMITS[kind];
}

/** A request or a wait that passed one of its limits; the text names the limit. */
export class LimitError extends Error {
  constructor(
    message: string,
    /** A limit of time (no answer, too slow, too long), not of size. */
    readonly timedOut = true,
  ) {
    super(message);
    this.name = 'LimitError';
  }
}

export function durationText(ms: number): string {
  if (ms >= 2 * MINUTE && ms % MINUTE === 0) return `${ms / MINUTE} minutes`;
  const s = Math.round(ms / 100) / 10;
  return s === 1 ? '1 second' : `${s} seconds`;
}

export function sizeText(bytes: number): string {
  if (bytes >= MB && bytes % MB === 0) return `${bytes / MB} MB`;
  if (bytes >= KB && bytes % KB === 0) return `${bytes / KB} KB`;
  return bytes === 1 ? '1 byte' : `${bytes} bytes`;
}

export function noAnswerText(ms: number): string {
  return `No answer from the server within ${durationText(ms)}`;
}

export function stalledText(ms: number): string {
  return `The server sent nothing for ${durationText(ms)}`;
}

export function tooSlowText(floor: LowSpeedFloor): string {
  return `The server sent less than ${sizeText(floor.bytes)} in ${durationText(floor.windowMs)}`;
}

export function tooLargeText(bytes: number): string {
  return `The server's answer is larger than ${sizeText(bytes)}`;
}

export function tooLongText(ms: number): string {
  return `The server's answer took longer than ${durationText(ms)}`;
}

/**
 * A deadline for a wait made of several requests: its signal aborts with a `LimitError` of
 * `text` once `ms` have passed, and every request given the signal fails with that error.
 */
export class Deadline {
  private readonly controller = new AbortController();
  private readonly timer: ReturnType<typeof setTimeout>;

  constructor(ms: number, text: string) {
    this.timer = setTimeout(() => this.controller.abort(new LimitError(text)), ms);
  }

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  get passed(): boolean {
    return this.controller.signal.aborted;
  }

  /** The deadline's error once it has passed. */
  get error(): LimitError | null {
    const reason: unknown = this.controller.signal.reason;
    return reason instanceof LimitError ? reason : null;
  }

  dispose(): void {
    clearTimeout(this.timer);
  }
}

/** What a read fails with once `signal` has been aborted: a deadline's own error, else `failure`. */
function abortedWith(signal: AbortSignal | null | undefined, failure: unknown): unknown {
  return signal?.aborted && signal.reason instanceof LimitError ? signal.reason : failure;
}

/**
 * The limits of one body as it is read, shared by every way of reading it (the page's stream of
 * the command scheme, the shell's body socket): the size cap, the low-speed floor and the total
 * deadline. Over one, `over` is called once with the limit's error and `failed` rejects with it.
 * Time counts from the first read; the total deadline from the request's start.
 */
export class BodyGuard {
  private received = 0;
  private windowBytes = 0;
  private timers: ReturnType<typeof setTimeout>[] = [];
  private started = false;
  private ended = false;
  private error: LimitError | null = null;
  private reject!: (error: LimitError) => void;
  /** Rejects with the limit's error when one is passed; never settles otherwise. */
  readonly failed: Promise<never>;

  constructor(
    readonly limits: ResponseLimits,
    private readonly requestStart: number,
    private readonly over: (error: LimitError) => void,
  ) {
    this.failed = new Promise<never>((_, reject) => (this.reject = reject));
    this.failed.catch(() => {});
  }

  /** The error of the limit passed, if any. */
  get passed(): LimitError | null {
    return this.error;
  }

  /** What is left of the total deadline now, or null without one (for a reader elsewhere). */
  remainingMs(): number | null {
    const { totalMs } = this.limits;
    return totalMs === null ? null : Math.max(0, this.requestStart + totalMs - performance.now());
  }

  /** Arms the floor and the deadline; the first read calls it (later calls do nothing). */
  begin(): void {
    if (this.started || this.ended) return;
    this.started = true;
    const { lowSpeed, totalMs } = this.limits;
    if (totalMs !== null) {
      const left = Math.max(0, this.requestStart + totalMs - performance.now());
      this.timers.push(setTimeout(() => this.fail(tooLongText(totalMs)), left));
    }
    if (lowSpeed !== null) this.armWindow(lowSpeed);
  }

  /** Counts a piece of `bytes`; past the cap the body fails (the piece is not to be used). */
  take(bytes: number): void {
    if (this.ended) return;
    this.received += bytes;
    this.windowBytes += bytes;
    const max = this.limits.maxBytes;
    if (max !== null && this.received > max) this.fail(tooLargeText(max), false);
  }

  /** The body ended, or was let go: no limit fires after this. */
  end(): void {
    this.ended = true;
    for (const t of this.timers) clearTimeout(t);
    this.timers = [];
  }

  /** Fails the body with a limit's text (the guard's own limits, or another one the reader keeps). */
  fail(text: string, timedOut = true): void {
    if (this.ended) return;
    this.error = new LimitError(text, timedOut);
    this.end();
    this.over(this.error);
    this.reject(this.error);
  }

  private armWindow(floor: LowSpeedFloor): void {
    this.timers.push(
      setTimeout(() => {
        if (this.ended) return;
        if (this.windowBytes < floor.bytes) return this.fail(tooSlowText(floor));
        this.windowBytes = 0;
        this.armWindow(floor);
      }, floor.windowMs),
    );
  }
}

type Send = (signal: AbortSignal) => Promise<Response>;

/**
 * Runs `send` with an abort signal of its own that follows `outer` and fires when a limit is
 * passed; the response's body, when the limits watch it, is read through a `BodyGuard`.
 */
export async function withinLimits(send: Send, limits: ResponseLimits, outer?: AbortSignal | null): Promise<Response> {
  const started = performance.now();
  const abort = new AbortController();
  let over: LimitError | null = null;
  const follow = () => abort.abort();
  if (outer?.aborted) abort.abort();
  else outer?.addEventListener('abort', follow, { once: true });
  const stopFollowing = () => outer?.removeEventListener('abort', follow);
  const passLimit = (error: LimitError) => {
    over ??= error;
    abort.abort();
  };

  const headLimit =
    limits.totalMs !== null && (limits.headersMs === null || limits.totalMs < limits.headersMs)
      ? { ms: limits.totalMs, text: tooLongText(limits.totalMs) }
      : limits.headersMs !== null
        ? { ms: limits.headersMs, text: noAnswerText(limits.headersMs) }
        : null;
  const timer = headLimit && setTimeout(() => passLimit(new LimitError(headLimit.text)), headLimit.ms);
  let response: Response;
  try {
    response = await send(abort.signal);
  } catch (failure) {
    stopFollowing();
    throw over ?? abortedWith(outer, failure);
  } finally {
    if (timer) clearTimeout(timer);
  }
  const declared = declaredBytes(response);
  if (over === null && limits.maxBytes !== null && declared !== null && declared > limits.maxBytes) {
    passLimit(new LimitError(tooLargeText(limits.maxBytes), false));
  }
  if (over !== null) {
    // The head came in as a limit passed (or declared too long a body): the abort has let the
    // body go in the shell, and the page's stream of it goes too.
    response.body?.cancel().catch(() => {});
    stopFollowing();
    throw over;
  }
  const watched =
    limits.bodyIdleMs !== null || limits.lowSpeed !== null || limits.maxBytes !== null || limits.totalMs !== null;
  if (!response.body || !watched) {
    if (!response.body) stopFollowing();
    return response;
  }
  const guard = new BodyGuard(limits, started, passLimit);
  return watchBody(response, guard, () => abortedWith(outer, over), stopFollowing);
}

/** The response a watched one reads from, and the guard of its body. */
export interface WatchedSource {
  source: Response;
  guard: BodyGuard;
}

const watchedSources = new WeakMap<Response, WatchedSource>();

/**
 * For a response whose body is watched here: the response it reads from (whose body the shell
 * can still hand to its socket while the watched body is unread) and the guard that a reader
 * of that other way keeps to.
 */
export function watchedSource(response: Response): WatchedSource | undefined {
  return watchedSources.get(response);
}

function watchBody(response: Response, guard: BodyGuard, overFailure: () => unknown, done: () => void): Response {
  const reader = response.body!.getReader();
  const idleMs = guard.limits.bodyIdleMs;
  const finish = () => {
    guard.end();
    done();
  };
  const body = new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        guard.begin();
        let timer: ReturnType<typeof setTimeout> | undefined;
        if (idleMs !== null) timer = setTimeout(() => guard.fail(stalledText(idleMs)), idleMs);
        let next: ReadableStreamReadResult<Uint8Array>;
        try {
          next = await Promise.race([reader.read(), guard.failed]);
          if (!next.done) guard.take(next.value.byteLength);
          if (guard.passed) throw guard.passed;
        } catch (failure) {
          reader.cancel().catch(() => {});
          finish();
          controller.error(guard.passed ?? overFailure() ?? failure);
          return;
        } finally {
          clearTimeout(timer);
        }
        if (next.done) {
          finish();
          controller.close();
        } else controller.enqueue(next.value);
      },
      cancel(reason) {
        finish();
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
  watchedSources.set(watched, { source: response, guard });
  // WebKit's readers of a whole body fail with a text of their own made from the stream's
  // error ("Error: ..."); whoever reads the body gets the limit's own error.
  for (const method of ['text', 'json', 'arrayBuffer', 'blob', 'bytes'] as const) {
    const read = (watched as Partial<Record<typeof method, () => Promise<unknown>>>)[method]?.bind(watched);
    if (!read) continue;
    Object.defineProperty(watched, method, {
      value: () =>
        read().catch((failure: unknown) => {
          throw guard.passed ?? overFailure() ?? failure;
        }),
    });
  }
  return watched;
}
