// Messages between the page and the XMLTV workers: the streamed guide load, in which one worker
// cuts the document while helper workers parse its batches (and one of them inflates a gzip
// body), and the worker-side cache read. Programmes always travel packed (columns.ts), their
// arrays transferred.
import type { EPGCachePart } from '../cache';
import type { PackedPrograms } from '../columns';
import type { LowSpeedFloor } from '../../platform/responseLimits';

export type PageToWorker =
  /** `maxBytes`: the guide's limit (GUIDE_MAX_BYTES when absent), of its body and its document. */
  | {
      op: 'stream';
      connectionId: string | null;
      writeCache: boolean;
      helpers: MessagePort[];
      maxBytes?: number;
      /** The cache record's limit (GUIDE_CACHE_MAX_BYTES when absent). */
      cacheMaxBytes?: number;
    }
  /** Body bytes as downloaded (gzip or not). */
  | { op: 'chunk'; bytes: Uint8Array }
  | { op: 'end' }
  /**
   * The body, read by the cutting worker itself from the shell's loopback socket (one
   * connection per token); without data for `stallMs` it fails with `stallMessage`. A copy of
   * the body's first `keepBytes` (none when absent) goes to the page as it arrives ('kept').
   */
  | SocketRead
  /**
   * A helper of the load failed: the cutting worker stops parsing, reads the rest of the body
   * for the page's kept copy and then reports `message` as its failure.
   */
  | { op: 'abandon'; message: string }
  /**
   * The connection is being removed: the load writes no record ('cache-dropped' once it is sure
   * not to; a write already going on is over by its 'done').
   */
  | { op: 'drop-cache' }
  /** The cache read: the part records go back to the page ('part') for its decoding workers. */
  | { op: 'read-cache'; connectionId: string | null }
  /** A part record of the cache read, for a decoding worker (`seq`: its place in the record). */
  | { op: 'decode-part'; seq: number; part: unknown }
  | { op: 'helper'; port: MessagePort };

/**
 * The body read from the shell's socket (see 'socket' above). `lowSpeed` and `totalMs` are the
 * body's floor and what is left of its deadline, as the page would keep them reading it itself:
 * past either the read fails with its text ('body-error').
 */
export interface SocketRead {
  op: 'socket';
  url: string;
  token: string;
  stallMs: number;
  stallMessage: string;
  keepBytes?: number;
  lowSpeed?: LowSpeedFloor | null;
  totalMs?: number | null;
}

/** Worker-side figures of a load or a cache read, in milliseconds. */
export interface WorkerTimings {
  /** Cutting programme elements out of the body (cutting worker). */
  cutMs?: number;
  /** Inflating a gzip body (the inflating helper, or the cutting worker when it has none). */
  inflateMs?: number;
  /** Parsing batches, summed over the helpers. */
  parseMs?: number;
  /** Packing and compressing part records, summed over the helpers. */
  encodeMs?: number;
  /** Writing the record: from the start of the transaction until it completed. */
  cacheWriteMs?: number;
  /** Cache read: from the first request until the last part arrived. */
  getMs?: number;
  /** Cache read: inflating and decoding the parts. */
  decodeMs?: number;
}

export type WorkerToPage =
  | { op: 'parsed'; channels: number; programmes: number }
  /**
   * Sent while batches come back, the body arrives or the record is written, so the page knows
   * the load is moving.
   */
  | { op: 'progress'; programmes: number }
  /**
   * Programmes in document order (a cache read: in the order written, `seq` counting the
   * batches, as they come from several workers), batch by batch; the page groups them by
   * channel and sorts each channel's list at the end.
   */
  | { op: 'programs'; packed: PackedPrograms; seq?: number; decodeMs?: number }
  /** A part record the cache reader read, still to decode, `seq` its place in the record. */
  | { op: 'part'; seq: number; part: unknown }
  /** The end; a cache read also gives the number of batches, which may reach the page later. */
  | { op: 'done'; channels: number; timings: WorkerTimings; batches?: number }
  | { op: 'miss' }
  /** The load will write no record (see 'drop-cache'). */
  | { op: 'cache-dropped' }
  /** The socket could not be opened and no byte was read from it: the page reads the body. */
  | { op: 'socket-failed' }
  /** The socket has opened: from now on the body is the socket's to read. */
  | { op: 'socket-opened' }
  /**
   * A copy of the next piece of a body read from the socket, for the page-thread fallback;
   * null once the body has passed the keep limit (what was kept is of no use then).
   */
  | { op: 'kept'; bytes: ArrayBuffer | null }
  /** The socket delivered the whole body (its size in bytes); the cut goes on to the end. */
  | { op: 'body-read'; bytes: number }
  /** Reading the body from the socket failed: the load fails with this text. */
  | { op: 'body-error'; message: string }
  /** `final`: the load fails with this text and is not parsed again on the page (a guide too large). */
  | { op: 'error'; message: string; final?: boolean };

/**
 * The order of a streamed load's messages, written once. The page sends 'stream' first, then
 * either the body ('chunk'... 'end') or 'socket', after whose 'socket-failed' it sends the body
 * itself; 'abandon' only while the socket is read, 'drop-cache' at any time. The cutting worker
 * answers in these stages, each message taking it to the stage named (messages not named in a
 * stage never come in it):
 *
 *   start ─socket-opened─▶ socket ─body-read─▶ cut ─parsed─▶ writing ─done─▶ over
 *     └──socket-failed, programs, progress──────▲               (progress)
 *   'error' before 'parsed', and 'body-error' from the socket, end the load: over.
 */
export type StreamStage = 'start' | 'socket' | 'cut' | 'writing' | 'over';

type StreamOp = WorkerToPage['op'];

export const STREAM_ORDER: Readonly<Record<StreamStage, Partial<Record<StreamOp, StreamStage>>>> = {
  start: {
    'socket-opened': 'socket',
    'socket-failed': 'cut',
    programs: 'cut',
    progress: 'cut',
    parsed: 'writing',
    'cache-dropped': 'start',
    error: 'over',
  },
  // The body arrives from the socket; batches are cut and parsed meanwhile.
  socket: {
    kept: 'socket',
    progress: 'socket',
    programs: 'socket',
    'cache-dropped': 'socket',
    'body-read': 'cut',
    'body-error': 'over',
    error: 'over',
  },
  // The whole body is with the worker (or the page hands it on): the last batches.
  cut: { programs: 'cut', progress: 'cut', 'cache-dropped': 'cut', parsed: 'writing', error: 'over' },
  // The guide is the page's; the worker writes the record.
  writing: { progress: 'writing', done: 'over' },
  over: {},
};

/** Walks `ops` through STREAM_ORDER from its start; the stage reached, or a failure naming the first out of order. */
export function walkStreamOrder(ops: Iterable<StreamOp>): StreamStage {
  let stage: StreamStage = 'start';
  let at = 0;
  for (const op of ops) {
    const next: StreamStage | undefined = STREAM_ORDER[stage][op];
    if (next === undefined) throw new Error(`'${op}' (message ${at}) cannot come in the stage '${stage}'`);
    stage = next;
    at++;
  }
  return stage;
}

/**
 * A batch: the UTF-8 bytes of whole programme elements, and the DOCTYPE put before them. Or,
 * for the one helper that inflates a gzip body instead of parsing, a piece of the compressed
 * body, its end, or word that an inflated piece has been cut (room for one more).
 */
export type CoordinatorToHelper =
  | { seq: number; bytes: ArrayBuffer; prelude: string; encode: boolean }
  | { op: 'inflate'; bytes: ArrayBuffer }
  | { op: 'inflate-end' }
  | { op: 'inflate-ack'; bytes: number };

/** What the inflating helper sends back: inflated pieces in order, then the end or a failure. */
export type InflaterToCoordinator =
  | { op: 'inflated'; bytes: ArrayBuffer }
  | { op: 'inflated-end'; inflateMs: number }
  | { op: 'inflate-error'; message: string };

export type HelperToCoordinator =
  | InflaterToCoordinator
  | {
      seq: number;
      packed: PackedPrograms;
      /** The batch as a part record's bytes, when asked for. */
      part?: Omit<EPGCachePart, 'key'>;
      /** Why the part record could not be packed (the batch itself is fine). */
      partError?: string;
      references: number;
      expandedChars: number;
      parseMs: number;
      encodeMs: number;
    }
  | { seq: number; error: string };

/**
 * Body bytes per batch handed to a helper; each batch is one part record of the cache. A helper's
 * memory grows with the batch it parses (its text, the strings cut from it and its columns, up
 * to BATCHES_PER_HELPER of them at once), and eight helpers' worth is most of a large load's peak:
 * for a 314 MB guide of 980,000 programmes the peak was 1.70-1.80 GB at 2 MB, 1.52 GB at 1 MB and
 * 1.34 GB at 512 KB, with the same load time (2.3-2.8 s) and cache read (0.5 s, 600 parts); at
 * 256 KB it saved little more (1.31 GB) for twice the messages and parts.
 */
export const BATCH_BYTES = 1 << 19;
/** Least inflated bytes per piece handed from the inflating helper to the cutting worker. */
export const INFLATED_PIECE_BYTES = 1 << 20;
/**
 * Inflated bytes the inflating helper may have handed on before the cutting worker has cut them
 * and its helpers have room for their batches: inflating outruns parsing on a busy machine, and
 * without a bound the whole inflated guide could wait in the workers' queues. Room for two of
 * the largest pieces the platform's inflater gives at once (about 9 MB from 1 MB of gzip).
 */
export const INFLATED_BYTES_AHEAD = 24 << 20;
/** Least time between two 'progress' messages. */
export const PROGRESS_INTERVAL_MS = 1_000;
/**
 * The most bytes a guide may have, as downloaded and as a document (a gzip body inflated): past
 * it the load stops, whatever the source (a gzip bomb, a stream URL typed as a guide's). The
 * largest real guides are about 1 GB of XML. Measured in the real shell, a 988 MB guide of
 * 3,080,000 programmes loads with the web process at 3.8 GB at its peak (a 314 MB one at
 * 1.4 GB): the limit leaves such guides room and stops before about 6 GB.
 */
export const GUIDE_MAX_BYTES = 1536 * 1024 * 1024;
/**
 * The most bytes of compressed part records the cutting worker keeps for the cache write: the
 * record of the 988 MB guide above is 107 MB. Past it no record is written and the parts are
 * let go, so that the worker's memory does not grow by the record while the load goes on.
 */
export const GUIDE_CACHE_MAX_BYTES = 256 * 1024 * 1024;

/** A limit in bytes as the user reads it: whole megabytes, or bytes below one. */
export function limitText(bytes: number): string {
  return bytes >= 1 << 20 ? Math.round(bytes / (1 << 20)) + ' MB' : bytes + ' bytes';
}

/** The failure of a guide past its limit (GUIDE_MAX_BYTES). */
export function guideTooLargeMessage(limit: number): string {
  return 'Guide is larger than the limit of ' + limitText(limit);
}

/** The start of the text of a gzip body that does not inflate, in the workers and on the page. */
export const DECOMPRESSION_FAILED = 'Guide decompression failed: ';
