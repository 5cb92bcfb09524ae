/// <reference lib="webworker" />
// The one inflate loop of a gzip guide body: in the helper that inflates for the cutting worker,
// or in the cutting worker itself when it has too few helpers to spare one.
import { Inflate } from '../../platform/inflate';
import { failureText } from '../../platform/failure';
import { INFLATED_BYTES_AHEAD, INFLATED_PIECE_BYTES } from './protocol';

/** Where the inflated body goes. */
export interface InflatedSink {
  /** An inflated piece in a buffer of its own: at least INFLATED_PIECE_BYTES but the last. */
  piece(bytes: Uint8Array): void;
  end(inflateMs: number): void;
  fail(message: string): void;
}

/** Longest stretch of inflating before the thread takes its other messages. */
const INFLATE_SLICE_MS = 50;

/**
 * Inflates a gzip body written piece by piece and hands the inflated bytes on in pieces, at most
 * INFLATED_BYTES_AHEAD of them not yet `taken`: inflating outruns parsing, and without a bound
 * the whole inflated guide could wait in the workers' queues.
 */
export class Inflater {
  // A body cut off in transfer keeps the programmes that arrived whole, as a plain body does.
  private readonly inflate = new Inflate('gzip', { pieceBytes: INFLATED_PIECE_BYTES, keepTruncated: true });
  private ahead = 0;
  private inflateMs = 0;
  /** A run of the loop is due (as a task) or going on. */
  private scheduled = false;
  private over = false;
  private ended = false;

  constructor(private readonly sink: InflatedSink) {}

  write(bytes: Uint8Array): void {
    // Bytes after the end are dropped: a stray message must not throw in the caller's handler.
    if (this.over || this.ended) return;
    this.inflate.push(bytes);
    this.schedule();
  }

  end(): void {
    if (this.over || this.ended) return;
    this.ended = true;
    this.inflate.end();
    this.schedule();
  }

  /** The sink is done with `bytes` of what it was handed: room for more. */
  taken(bytes: number): void {
    this.ahead -= bytes;
    this.schedule();
  }

  /** Stops inflating; nothing more reaches the sink. */
  cancel(): void {
    this.over = true;
  }

  // Inflating runs as tasks of its own, never inside the caller's: a sink on this thread sees
  // its other messages (a helper's result, the page's) between two slices.
  private schedule(): void {
    if (this.scheduled || this.over) return;
    this.scheduled = true;
    setTimeout(() => this.run(), 0);
  }

  private run(): void {
    this.scheduled = false;
    const started = performance.now();
    try {
      while (!this.over && this.ahead < INFLATED_BYTES_AHEAD) {
        const t = performance.now();
        const piece = this.inflate.read();
        this.inflateMs += performance.now() - t;
        if (!piece) break;
        this.ahead += piece.byteLength;
        this.sink.piece(piece);
        if (performance.now() - started >= INFLATE_SLICE_MS) {
          this.schedule();
          break;
        }
      }
      if (!this.over && this.inflate.done) {
        this.over = true;
        if (this.inflate.truncated) console.warn('[EPG] Guide body ended inside its gzip stream; keeping what arrived');
        this.sink.end(this.inflateMs);
      }
    } catch (err) {
      if (this.over) return;
      this.over = true;
      this.sink.fail(failureText(err));
    }
  }
}
