// Guide programme records, shared by guide data, guide state, the screens and reminders.

/** One guide programme. Built by the XMLTV parsers, never changed afterwards. */
export interface Program {
  /** `channelId`, "-" and `startTime` as a decimal integer. */
  id: string;
  /** The programme element's `channel` attribute. */
  channelId: string;
  /** First `title` text; "No Title" when there is none or it is empty. */
  title: string;
  /** First `desc` text; absent (not undefined) when there is none or it is empty. */
  description?: string;
  /** Milliseconds since the Unix epoch. */
  startTime: number;
  endTime: number;
  /** First `category` text; absent when there is none or it is empty. */
  category?: string;
}

/**
 * Guide channel key → that channel's programmes sorted by start time, in the order of each
 * channel's first programme in the document.
 */
export type ProgramMap = Map<string, Program[]>;

/** The worker's reply: the map's entries in order. */
export type XMLTVParseResult = Array<[string, Program[]]>;
