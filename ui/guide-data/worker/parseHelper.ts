/// <reference lib="webworker" />
// A parse helper: parses the batches the cutting worker hands it over a port (and packs each
// batch's part record for the cache when asked). For a gzip body one helper inflates instead,
// so that inflating, cutting and parsing run side by side.
import { encodeCachePart } from '../cache';
import { failureText } from '../../platform/failure';
import { PackedBuilder, packedTransfer, withUtf8Text, type PackedPrograms } from '../columns';
import { batchDocument } from '../byteSplitter';
import { ProgrammeBatchReader } from '../xmltv';
import { Inflater } from './inflater';
import type { CoordinatorToHelper, HelperToCoordinator, InflaterToCoordinator } from './protocol';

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
  const packed = withUtf8Text(builder.finish());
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

/** Parses batches handed over a port by the cutting worker, or inflates its gzip body. */
export function runHelper(port: MessagePort): void {
  const reader = new ProgrammeBatchReader();
  let inflater: Inflater | null = null;
  const send = (message: InflaterToCoordinator, transfer: Transferable[] = []) => port.postMessage(message, transfer);
  const inflating = (): Inflater | null => {
    try {
      return (inflater ??= new Inflater({
        piece: (bytes) => send({ op: 'inflated', bytes: bytes.buffer as ArrayBuffer }, [bytes.buffer as ArrayBuffer]),
        end: (inflateMs) => send({ op: 'inflated-end', inflateMs }),
        fail: (message) => send({ op: 'inflate-error', message }),
      }));
    } catch (err) {
      send({ op: 'inflate-error', message: failureText(err) });
      return null;
    }
  };
  port.onmessage = (event: MessageEvent<CoordinatorToHelper>) => {
    const data = event.data;
    if ('op' in data) {
      if (data.op === 'inflate') inflating()?.write(new Uint8Array(data.bytes));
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
