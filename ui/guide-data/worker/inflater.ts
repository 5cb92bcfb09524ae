/// <reference lib="webworker" />
// The one inflate loop of a gzip guide body: in the helper that inflates for the cutting worker,
// or in the cutting worker itself when it has too few helpers to spare one.
import { concatBytes, ownedBytes } from '../../platform/bytes';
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

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Inflates a gzip body written piece by piece and hands the inflated bytes on in pieces, at most
 * INFLATED_BYTES_AHEAD of them not yet `taken`: inflating outruns parsing, and without a bound
 * the whole inflated guide could wait in the workers' queues.
 */
export class Inflater {
  private readonly writer: WritableStreamDefaultWriter<Uint8Array>;
  private ahead = 0;
  private wake: (() => void) | null = null;
  private gathered: Uint8Array[] = [];
  private gatheredBytes = 0;
  private inflateMs = 0;
  private cancelled = false;

  constructor(private readonly sink: InflatedSink) {
    const inflate = new DecompressionStream('gzip') as unknown as TransformStream<Uint8Array, Uint8Array>;
    this.writer = inflate.writable.getWriter();
    void this.pump(inflate.readable.getReader());
  }

  write(bytes: Uint8Array): void {
    // A failed write fails the read too, which reports it.
    this.writer.write(bytes).catch(() => {});
  }

  end(): void {
    this.writer.close().catch(() => {});
  }

  /** The sink is done with `bytes` of what it was handed: room for more. */
  taken(bytes: number): void {
    this.ahead -= bytes;
    this.wake?.();
    this.wake = null;
  }

  /** Stops inflating; nothing more reaches the sink. */
  cancel(): void {
    this.cancelled = true;
    this.writer.abort().catch(() => {});
    this.taken(0);
  }

  private async pump(reader: ReadableStreamDefaultReader<Uint8Array>): Promise<void> {
    try {
      let ran = performance.now();
      for (;;) {
        while (this.ahead >= INFLATED_BYTES_AHEAD && !this.cancelled) {
          await new Promise<void>((resolve) => (this.wake = resolve));
        }
        if (this.cancelled) {
          reader.cancel().catch(() => {});
          return;
        }
        const t = performance.now();
        const next = await reader.read();
        this.inflateMs += performance.now() - t;
        if (this.cancelled) return;
        if (next.done) break;
        this.gathered.push(next.value);
        this.gatheredBytes += next.value.byteLength;
        if (this.gatheredBytes >= INFLATED_PIECE_BYTES) this.handOn();
        // The inflater's reads settle as microtasks: without a pause now and then, a sink on this
        // thread would see no other message (a helper's result, the page's) until the whole
        // guide is inflated.
        if (performance.now() - ran >= INFLATE_SLICE_MS) {
          await nextTask();
          ran = performance.now();
        }
      }
      this.handOn();
      this.sink.end(this.inflateMs);
    } catch (err) {
      if (!this.cancelled) this.sink.fail(failureText(err));
    }
  }

  private handOn(): void {
    if (!this.gatheredBytes) return;
    // A piece that is a view into a larger buffer cannot be handed over without that buffer.
    const piece =
      this.gathered.length === 1 ? ownedBytes(this.gathered[0]) : concatBytes(this.gathered, this.gatheredBytes);
    this.gathered = [];
    this.gatheredBytes = 0;
    this.ahead += piece.byteLength;
    this.sink.piece(piece);
  }
}
