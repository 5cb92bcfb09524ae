/// <reference lib="webworker" />
// A parse helper: parses the batches the cutting worker hands it over a port (and packs each
// batch's part record for the cache when asked). For a gzip body one helper inflates instead,
// so that inflating, cutting and parsing run side by side.
import { concatBytes, encodeCachePart, ownedBytes } from '../cache';
import { failureText } from '../../platform/failure';
import { PackedBuilder, packedTransfer, type PackedPrograms } from '../columns';
import { batchDocument } from '../byteSplitter';
import { ProgrammeBatchReader } from '../xmltv';
import {
  INFLATED_BYTES_AHEAD,
  INFLATED_PIECE_BYTES,
  type CoordinatorToHelper,
  type HelperToCoordinator,
  type InflaterToCoordinator,
} from './protocol';

export type ParsedBatch = Extract<HelperToCoordinator, { packed: PackedPrograms }>;

/** Parses one batch into packed programmes, and packs its part record when asked. */
export async function parseBatch(
  reader: ProgrammeBatchReader,
  seq: number,
  bytes: Uint8Array,
  prelude: string,
  encode: boolean,
): Promise<ParsedBatch> {
  const t0 = performance.now();
  const builder = new PackedBuilder();
  reader.read(batchDocument(bytes, prelude), (p) => builder.add(p));
  const packed = builder.finish();
  const t1 = performance.now();
  // The part record only feeds the cache: failing to pack it costs the cache write, not the load.
  let part: ParsedBatch['part'];
  let partError: string | undefined;
  if (encode) {
    try {
      part = await encodeCachePart(packed);
    } catch (err) {
      partError = failureText(err);
    }
  }
  const { references, expandedChars } = reader.decoder;
  return {
    seq,
    packed,
    part,
    partError,
    references,
    expandedChars,
    parseMs: t1 - t0,
    encodeMs: performance.now() - t1,
  };
}

/**
 * Inflates a gzip body handed over a port piece by piece, and hands the inflated bytes back in
 * pieces of at least INFLATED_PIECE_BYTES, transferred, at most INFLATED_BYTES_AHEAD of them
 * not yet taken.
 */
class PortInflater {
  private readonly writer: WritableStreamDefaultWriter<Uint8Array>;
  private ahead = 0;
  private wake: (() => void) | null = null;
  private gathered: Uint8Array[] = [];
  private gatheredBytes = 0;
  private inflateMs = 0;

  constructor(private readonly port: MessagePort) {
    const inflate = new DecompressionStream('gzip') as unknown as TransformStream<Uint8Array, Uint8Array>;
    this.writer = inflate.writable.getWriter();
    void this.pump(inflate.readable.getReader());
  }

  write(bytes: ArrayBuffer): void {
    // A failed write fails the read too, which reports it.
    this.writer.write(new Uint8Array(bytes)).catch(() => {});
  }

  end(): void {
    this.writer.close().catch(() => {});
  }

  taken(bytes: number): void {
    this.ahead -= bytes;
    this.wake?.();
    this.wake = null;
  }

  private async pump(reader: ReadableStreamDefaultReader<Uint8Array>): Promise<void> {
    try {
      for (;;) {
        while (this.ahead >= INFLATED_BYTES_AHEAD) await new Promise<void>((resolve) => (this.wake = resolve));
        const t = performance.now();
        const next = await reader.read();
        this.inflateMs += performance.now() - t;
        if (next.done) break;
        this.gathered.push(next.value);
        this.gatheredBytes += next.value.byteLength;
        if (this.gatheredBytes >= INFLATED_PIECE_BYTES) this.handOn();
      }
      this.handOn();
      this.send({ op: 'inflated-end', inflateMs: this.inflateMs });
    } catch (err) {
      this.send({ op: 'inflate-error', message: failureText(err) });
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
    this.send({ op: 'inflated', bytes: piece.buffer as ArrayBuffer }, [piece.buffer as ArrayBuffer]);
  }

  private send(message: InflaterToCoordinator, transfer: Transferable[] = []): void {
    this.port.postMessage(message, transfer);
  }
}

/** Parses batches handed over a port by the cutting worker, or inflates its gzip body. */
export function runHelper(port: MessagePort): void {
  const reader = new ProgrammeBatchReader();
  let inflater: PortInflater | null = null;
  const inflating = (): PortInflater | null => {
    try {
      return (inflater ??= new PortInflater(port));
    } catch (err) {
      port.postMessage({ op: 'inflate-error', message: failureText(err) } satisfies HelperToCoordinator);
      return null;
    }
  };
  port.onmessage = (event: MessageEvent<CoordinatorToHelper>) => {
    const data = event.data;
    if ('op' in data) {
      if (data.op === 'inflate') inflating()?.write(data.bytes);
      else if (data.op === 'inflate-end') inflating()?.end();
      else inflater?.taken(data.bytes);
      return;
    }
    const { seq, bytes, prelude, encode } = data;
    let parsed: Promise<ParsedBatch>;
    try {
      parsed = parseBatch(reader, seq, new Uint8Array(bytes), prelude, encode);
    } catch (err) {
      port.postMessage({ seq, error: failureText(err) } satisfies HelperToCoordinator);
      return;
    }
    parsed.then(
      (reply) => port.postMessage(reply, [...packedTransfer(reply.packed), ...(reply.part ? [reply.part.bytes] : [])]),
      (err) => port.postMessage({ seq, error: failureText(err) } satisfies HelperToCoordinator),
    );
  };
}
