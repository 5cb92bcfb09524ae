// Reads a response body on the page from the shell's loopback socket instead of the command
// scheme. The scheme carries a body in 8 KiB messages through the web view's main loop; the
// socket carries the shell's whole pieces, so a playlist of many megabytes arrives in a
// fraction of the time and in far fewer page tasks. Whatever goes wrong before the socket opens
// (a refusal, or no answer within the open limit) leaves the body where it was, and it is read
// the usual way.
import { concatBytes, declaredBytes } from './bytes';
import { bodySocket } from './http';
import { type BodyGuard, stalledText, watchedSource } from './responseLimits';
import { SOCKET_OPEN_LIMIT_MS, SocketFrames, type BodySocketConnection } from './socketFrames';

export type { BodySocketConnection } from './socketFrames';

export interface SocketBodyOptions {
  /**
   * The body fails when the socket brings nothing for this long. Default: the stall limit the
   * response's own body is watched with, else 30 seconds. The watched body's other limits (size
   * cap, low-speed floor, deadline) hold for the socket's read as well.
   */
  stallMs?: number;
  signal?: AbortSignal | null;
  /** Bodies that declare fewer bytes are read the usual way: the socket's set-up costs more. */
  minBytes?: number;
  /** A socket not open after this long is given up for the usual read (SOCKET_OPEN_LIMIT_MS). */
  openLimitMs?: number;
  openSocket?: (url: string) => BodySocketConnection;
  offer?: (response: Response) => Promise<{ url: string; token: string } | null>;
}

const DEFAULT_STALL_MS = 30_000;
const CANCELLED = 'Request cancelled';
/** Pieces held for a reader that has not asked yet, before the socket is told to wait. */
const QUEUED_PIECES = 8;

/**
 * The body of `response` as a stream read from the shell's socket; the response's own body when
 * the shell offers no socket (outside the shell, a body already read from, a small one) or the
 * socket cannot be opened. Null for a response without a body.
 */
export async function socketBody(
  response: Response,
  options: SocketBodyOptions = {},
): Promise<ReadableStream<Uint8Array> | null> {
  const signal = options.signal;
  if (signal?.aborted) throw new Error(CANCELLED);
  if (!response.body) return null;
  const declared = declaredBytes(response);
  if (declared !== null && declared < (options.minBytes ?? 0)) return response.body;
  const watched = watchedSource(response);
  const offer = await (options.offer ?? bodySocket)(watched?.source ?? response);
  if (!offer) return response.body;
  const stallMs = options.stallMs ?? watched?.guard.limits.bodyIdleMs ?? DEFAULT_STALL_MS;
  const open = options.openSocket ?? ((url: string) => new WebSocket(url));
  let ws: BodySocketConnection;
  try {
    ws = open(offer.url + '?token=' + offer.token);
  } catch {
    return response.body;
  }
  ws.binaryType = 'arraybuffer';
  return new Promise<ReadableStream<Uint8Array> | null>((resolve, reject) => {
    let settled = false;
    const opened = new SocketStream(ws, stallMs, signal, watched?.guard, () => {
      // The shell lets the body go once the socket closes; the page's own stream of it is
      // released too (a body already released answers with a failure nobody waits for).
      response.body?.cancel().catch(() => {});
    });
    const openTimer = setTimeout(() => fallBack(), options.openLimitMs ?? SOCKET_OPEN_LIMIT_MS);
    const onAbort = () => fail(new Error(CANCELLED));
    signal?.addEventListener('abort', onAbort, { once: true });
    const settle = () => {
      settled = true;
      clearTimeout(openTimer);
      signal?.removeEventListener('abort', onAbort);
    };
    // Not opened: the shell has read nothing of the body, which can still be read the usual way
    // (the first read takes it back from the socket).
    const fallBack = () => {
      if (settled) return;
      settle();
      ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
      ws.close();
      resolve(response.body);
    };
    const fail = (failure: Error) => {
      if (settled) return;
      settle();
      ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
      ws.close();
      response.body?.cancel().catch(() => {});
      reject(failure);
    };
    ws.onerror = fallBack;
    ws.onclose = fallBack;
    ws.onopen = () => {
      if (settled) return;
      settle();
      resolve(opened.start());
    };
  });
}

/** The body of `response` as UTF-8 text, read from the shell's socket when it offers one. */
export async function socketBodyText(response: Response, options: SocketBodyOptions = {}): Promise<string> {
  const body = await socketBody(response, options);
  if (body === null) return '';
  // The usual body keeps its own readers (and their failure texts).
  if (body === response.body) return response.text();
  const pieces: Uint8Array[] = [];
  let total = 0;
  const reader = body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pieces.push(value);
      total += value.byteLength;
    }
  } finally {
    reader.releaseLock();
  }
  // One buffer decoded at once gives one flat string, which the parser walks fastest.
  return new TextDecoder().decode(concatBytes(pieces, total));
}

/** An opened socket's frames as a byte stream; every way it ends closes the socket. */
class SocketStream {
  private controller: ReadableStreamDefaultController<Uint8Array> | null = null;
  private over = false;
  /** Pieces taken but not yet acknowledged, because the reader has not asked for more. */
  private owed = 0;
  private readonly frames: SocketFrames;

  constructor(
    ws: BodySocketConnection,
    stallMs: number,
    private readonly signal: AbortSignal | null | undefined,
    private readonly guard: BodyGuard | undefined,
    private readonly released: () => void,
  ) {
    this.frames = new SocketFrames(ws, stallMs, stalledText(stallMs), {
      piece: (data) => this.onPiece(data),
      end: () => {
        this.controller?.close();
        this.finish();
      },
      fail: (message) => this.fail(new Error(message)),
    });
  }

  private readonly onAbort = () => this.fail(new Error(CANCELLED));

  start(): ReadableStream<Uint8Array> {
    const stream = new ReadableStream<Uint8Array>(
      {
        start: (controller) => {
          this.controller = controller;
        },
        pull: () => this.acknowledge(),
        cancel: () => this.finish(),
      },
      { highWaterMark: QUEUED_PIECES },
    );
    this.frames.start();
    this.guard?.begin();
    this.guard?.failed.catch((failure: Error) => this.fail(failure));
    this.signal?.addEventListener('abort', this.onAbort, { once: true });
    if (this.signal?.aborted) this.onAbort();
    return stream;
  }

  private acknowledge(): void {
    if (this.over || this.owed === 0) return;
    this.frames.ask(this.owed);
    this.owed = 0;
  }

  private onPiece(data: ArrayBuffer): void {
    if (this.over) return;
    this.guard?.take(data.byteLength);
    const over = this.guard?.passed;
    if (over) return this.fail(over); // past the size cap
    if (data.byteLength) this.controller?.enqueue(new Uint8Array(data));
    this.owed++;
    if ((this.controller?.desiredSize ?? 0) > 0) this.acknowledge();
  }

  private fail(failure: Error): void {
    if (this.over) return;
    this.controller?.error(failure);
    this.finish();
  }

  private finish(): void {
    if (this.over) return;
    this.over = true;
    this.guard?.end();
    this.signal?.removeEventListener('abort', this.onAbort);
    this.frames.close();
    this.released();
  }
}
