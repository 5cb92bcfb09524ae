/// <reference lib="webworker" />
// The worker-side cache read: one worker reads the record's parts in one transaction and hands
// them back to the page, which passes them on to the decoding workers; they post the programmes
// to the page. The parts go through the page rather than over ports from worker to worker: a
// port is carried through another process, where the parts waited behind the database's own
// replies until the whole record had been read.
import { decodeCachePart, partTransfer, readCachedPieces } from '../cache';
import { packedTransfer, type PackedPrograms } from '../columns';
import { post } from './workerScope';

/** The cache read: the parts go back to the page for its decoding workers. */
export async function readCache(connectionId: string | null): Promise<void> {
  const timings = { getMs: 0, decodeMs: 0 };
  let seq = 0;
  const pieces = await readCachedPieces(
    connectionId,
    (piece) => {
      const at = seq++;
      if ('batch' in piece) post({ op: 'programs', seq: at, packed: piece.batch }, packedTransfer(piece.batch));
      else post({ op: 'part', seq: at, part: piece.part }, partTransfer(piece.part));
    },
    timings,
  );
  post(pieces === null ? { op: 'miss' } : { op: 'done', channels: 0, timings, batches: pieces });
}

/** A decoding worker's share of the cache read: one part, posted straight to the page. */
export async function decodePart(seq: number, part: unknown): Promise<void> {
  const t = performance.now();
  let packed: PackedPrograms | null = null;
  try {
    packed = await decodeCachePart(part);
  } catch {
    packed = null;
  }
  if (!packed) post({ op: 'miss' });
  else post({ op: 'programs', seq, packed, decodeMs: performance.now() - t }, packedTransfer(packed));
}
