/// <reference lib="webworker" />
// The worker-side cache read: one worker reads the record's parts and hands them to read
// helpers, which decode them and post the programmes straight to the page.
import { decodeCachePart, readCachedBatches, readCachedPieces, type EPGCachePart } from '../cache';
import { packedTransfer, type PackedPrograms } from '../columns';
import type { ReaderToHelper } from './protocol';
import { post } from './workerScope';

/** The cache read: parts go to the helpers to decode (or are decoded here without helpers). */
export async function readCache(connectionId: string | null, helpers: MessagePort[]): Promise<void> {
  const timings = { getMs: 0, decodeMs: 0 };
  let seq = 0;
  if (!helpers.length) {
    const hit = await readCachedBatches(
      connectionId,
      (packed) => post({ op: 'programs', seq: seq++, packed }, packedTransfer(packed)),
      timings,
    );
    post(hit ? { op: 'done', channels: 0, timings, batches: seq } : { op: 'miss' });
    return;
  }
  const pieces = await readCachedPieces(
    connectionId,
    (piece) => {
      const at = seq++;
      if ('batch' in piece) {
        post({ op: 'programs', seq: at, packed: piece.batch }, packedTransfer(piece.batch));
        return;
      }
      const bytes = (piece.part as Partial<EPGCachePart> | null)?.bytes;
      const message: ReaderToHelper = { seq: at, part: piece.part };
      helpers[at % helpers.length].postMessage(message, bytes instanceof ArrayBuffer ? [bytes] : []);
    },
    timings,
  );
  post(pieces === null ? { op: 'miss' } : { op: 'done', channels: 0, timings, batches: pieces });
}

/** A helper of the cache read: decodes parts and hands them straight to the page. */
export function runReadHelper(port: MessagePort): void {
  port.onmessage = async (event: MessageEvent<ReaderToHelper>) => {
    const { seq, part } = event.data;
    const t = performance.now();
    let packed: PackedPrograms | null = null;
    try {
      packed = await decodeCachePart(part);
    } catch {
      packed = null;
    }
    if (!packed) post({ op: 'miss' });
    else post({ op: 'programs', seq, packed, decodeMs: performance.now() - t }, packedTransfer(packed));
  };
}
