// Guide programme records, shared by guide data, guide state, the screens and reminders. The
// programme record itself lives with the catalogue's records, which carry programme lists.
import type { Program } from '../catalogue/types';

export type { Program } from '../catalogue/types';

/**
 * Guide channel key → that channel's programmes sorted by start time, in the order of each
 * channel's first programme in the document.
 */
export type ProgramMap = Map<string, Program[]>;

/** The worker's reply: the map's entries in order. */
export type XMLTVParseResult = Array<[string, Program[]]>;
