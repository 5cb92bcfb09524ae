// The frames of the shell's loopback body socket, for the page's reader and the guide's cutting
// worker alike: once the socket has opened the reader sends "start", and the shell sends binary
// pieces of the body, each acknowledged with the text "1" (which asks for the next), then "end"
// or "error <text>". The read's stall limit runs only while the shell owes a piece: while the
// reader holds an acknowledgement back, the silence is its own.
//
// The shell reads nothing of the body before "start": a socket that never opens (or whose
// handshake the page refused) leaves the body whole, to be read the usual way.

/** The part of a WebSocket a body read uses (tests give their own). */
export interface BodySocketConnection {
  binaryType: BinaryType;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent<ArrayBuffer | string>) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  send(data: string): void;
  close(): void;
}

/** What a body read fails with when the connection breaks off (the scheme's body read says the same). */
export const BODY_ERROR = 'request or response body error';

/**
 * A socket that has not opened within this long is given up, and the body read the usual way.
 * On loopback it opens in milliseconds; the shell closes a connection that has not upgraded
 * within about as long.
 */
export const SOCKET_OPEN_LIMIT_MS = 5_000;

/** The reader's first message, once the socket has opened: the shell begins reading the body. */
const START = 'start';

export interface SocketFrameHandlers {
  /** A piece of the body; the next comes once `ask` is called. */
  piece(data: ArrayBuffer): void;
  end(): void;
  /** The stall text, the shell's error text or BODY_ERROR. */
  fail(message: string): void;
}

/** One opened socket's read: after `end`, `fail` or `close`, the socket is closed and nothing more is heard. */
export class SocketFrames {
  private over = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly ws: BodySocketConnection,
    private readonly stallMs: number,
    private readonly stallText: string,
    private readonly handlers: SocketFrameHandlers,
  ) {}

  /** Takes the frames of the socket, which has opened, and asks the shell for the body. */
  start(): void {
    this.ws.onmessage = (event) => this.onFrame(event.data);
    this.ws.onerror = this.ws.onclose = () => this.fail(BODY_ERROR);
    this.ws.send(START);
    this.arm();
  }

  /** Acknowledges `count` pieces, which asks for as many more. */
  ask(count = 1): void {
    if (this.over) return;
    for (let i = 0; i < count; i++) this.ws.send('1');
    this.arm();
  }

  close(): void {
    if (this.over) return;
    this.over = true;
    clearTimeout(this.timer);
    const ws = this.ws;
    ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
    ws.close();
  }

  private arm(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.fail(this.stallText), this.stallMs);
  }

  private onFrame(data: ArrayBuffer | string): void {
    if (this.over) return;
    if (typeof data === 'string') {
      if (data !== 'end') return this.fail(data.replace(/^error /, ''));
      this.close();
      this.handlers.end();
      return;
    }
    clearTimeout(this.timer);
    this.handlers.piece(data);
  }

  private fail(message: string): void {
    if (this.over) return;
    this.close();
    this.handlers.fail(message);
  }
}
