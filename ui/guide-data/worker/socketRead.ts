/// <reference lib="webworker" />
// The cutting worker's read of a guide body from the shell's loopback socket, in its stages:
//
//   opening ──open──▶ reading ──"end"──▶ over (body-read)
//      │                 └──stall, floor, deadline, "error", a break──▶ over (body-error)
//      └──no open within SOCKET_OPEN_LIMIT_MS, refused──▶ over (socket-failed: the page reads it)
//
// Each piece goes to the cut and is acknowledged once the helpers have room; while the body is
// within `keepBytes`, a copy of each piece goes to the page for its fallback.
import { BodyGuard } from '../../platform/responseLimits';
import { SOCKET_OPEN_LIMIT_MS, SocketFrames } from '../../platform/socketFrames';
import { PROGRESS_INTERVAL_MS, type SocketRead, type WorkerToPage } from './protocol';
import { post } from './workerScope';

/** What the read asks of the load it feeds (the cutting worker). */
export interface SocketReadSink {
  /** The load has failed: pieces are no longer cut. */
  failed(): boolean;
  /** The failure held back until the page has the body it keeps, if any. */
  heldFailure(): string | null;
  /** A piece of the body, to cut. */
  take(bytes: Uint8Array): void;
  /** Runs `ask` (a request for the next piece) now, or once the helpers have room. */
  whenRoom(ask: () => void): void;
  programmes(): number;
  /** The whole body was read ('body-read' is posted already). */
  whole(): void;
  /** The socket could not be used; nothing was read from it. */
  unusable(): void;
}

export class SocketBodyRead {
  private stage: 'opening' | 'reading' | 'over' = 'opening';
  /** A copy of each piece still goes to the page. */
  private copying: boolean;
  private bytes = 0;
  private noted = 0;
  private readonly openTimer: ReturnType<typeof setTimeout>;
  private readonly frames: SocketFrames;
  /**
   * The floor and the deadline of the body, as the page keeps them on a body it reads: the stall
   * limit alone is re-armed by every piece, so a byte now and then would hold the load.
   */
  private readonly bounds: BodyGuard;

  /** Opens the socket of `read`; a socket that cannot even be made is unusable at once. */
  static open(read: SocketRead, sink: SocketReadSink): SocketBodyRead | null {
    let ws: WebSocket;
    try {
      ws = new WebSocket(read.url + '?token=' + read.token);
    } catch {
      sink.unusable();
      return null;
    }
    return new SocketBodyRead(ws, read, sink);
  }

  private constructor(
    ws: WebSocket,
    private readonly read: SocketRead,
    private readonly sink: SocketReadSink,
  ) {
    ws.binaryType = 'arraybuffer';
    this.copying = (read.keepBytes ?? 0) > 0;
    this.bounds = new BodyGuard(
      {
        headersMs: 0,
        bodyIdleMs: null,
        lowSpeed: read.lowSpeed ?? null,
        maxBytes: null,
        totalMs: read.totalMs ?? null,
      },
      performance.now(),
      (over) => this.finish({ op: 'body-error', message: over.message }),
    );
    this.frames = new SocketFrames(ws, read.stallMs, read.stallMessage, {
      piece: (data) => this.onPiece(data),
      end: () => {
        this.finish({ op: 'body-read', bytes: this.bytes });
        this.sink.whole();
      },
      fail: (message) => this.finish({ op: 'body-error', message }),
    });
    // Not opened, or not within the limit: the shell has read nothing, and the page reads the
    // body the usual way.
    this.openTimer = setTimeout(() => this.finish({ op: 'socket-failed' }), SOCKET_OPEN_LIMIT_MS);
    ws.onopen = () => {
      if (this.stage !== 'opening') return;
      clearTimeout(this.openTimer);
      this.stage = 'reading';
      post({ op: 'socket-opened' });
      this.frames.start();
      this.bounds.begin();
    };
    ws.onerror = ws.onclose = () => this.finish({ op: 'socket-failed' });
  }

  /** The page is sent a copy of the body as it comes (it keeps one for its own parse). */
  get keeping(): boolean {
    return this.stage !== 'over' && this.copying;
  }

  /** Ends the read now, saying nothing more to the page. */
  close(): void {
    this.finish(null);
  }

  private onPiece(data: ArrayBuffer): void {
    this.bytes += data.byteLength;
    this.bounds.take(data.byteLength);
    if (this.copying) {
      if (this.bytes <= (this.read.keepBytes ?? 0)) {
        const copy = data.slice(0);
        post({ op: 'kept', bytes: copy }, [copy]);
      } else {
        this.copying = false;
        post({ op: 'kept', bytes: null });
      }
    } else if (Date.now() - this.noted >= PROGRESS_INTERVAL_MS) {
      // No copy goes out now: the page still hears that the body moves.
      this.noted = Date.now();
      post({ op: 'progress', programmes: this.sink.programmes() });
    }
    if (this.sink.failed()) {
      // A failure waits for the rest of a body that the page keeps; any other ends the read.
      if (this.copying) this.frames.ask();
      else {
        this.close();
        post({ op: 'error', message: this.sink.heldFailure() ?? 'aborted' });
      }
      return;
    }
    if (data.byteLength) this.sink.take(new Uint8Array(data));
    // While the helpers are full the next piece is not asked for, and the silence that follows
    // is ours.
    this.sink.whenRoom(() => {
      if (this.stage === 'reading') this.frames.ask();
    });
  }

  private finish(message: WorkerToPage | null): void {
    if (this.stage === 'over') return;
    this.stage = 'over';
    clearTimeout(this.openTimer);
    this.bounds.end();
    this.frames.close();
    if (message?.op === 'socket-failed') this.sink.unusable();
    else if (message) post(message);
  }
}
