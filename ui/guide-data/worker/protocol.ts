// Messages between the page and the XMLTV workers. A plain string is the one-shot parse
// request (answered with the list of pairs); the objects below drive the streamed guide load,
// in which one worker cuts the document and helper workers parse its batches.
import type { ProgramColumns } from '../columns';

export type PageToWorker =
  | string
  | { op: 'stream'; connectionId: string | null; writeCache: boolean; helpers: MessagePort[] }
  | { op: 'chunk'; bytes: ArrayBuffer }
  | { op: 'end' }
  | { op: 'read-cache'; connectionId: string | null }
  | { op: 'helper'; port: MessagePort };

export type WorkerToPage =
  | { op: 'parsed'; channels: number; programmes: number }
  /** Sent while batches come back, so the page knows the parse is moving. */
  | { op: 'progress'; programmes: number }
  /**
   * Programmes. From the cache read: in map order, every channel's list whole and in order.
   * From the streamed load: in document order, batch by batch as parsed; the page sorts each
   * channel's list once 'done' arrives.
   */
  | { op: 'programs'; columns: ProgramColumns }
  | { op: 'done'; channels: number }
  | { op: 'miss' }
  | { op: 'error'; message: string };

/** A batch: the UTF-8 bytes of whole programme elements, and the DOCTYPE put before them. */
export type CoordinatorToHelper = { seq: number; bytes: ArrayBuffer; prelude: string };
export type HelperToCoordinator =
  | { seq: number; columns: ProgramColumns; references: number; expandedChars: number }
  | { seq: number; error: string };

/** Programmes per 'programs' message: small enough that receiving one is a short task. */
export const PAIRS_PER_MESSAGE = 5_000;
/** Least time between two 'progress' messages. */
export const PROGRESS_INTERVAL_MS = 1_000;
