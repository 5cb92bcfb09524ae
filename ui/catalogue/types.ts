// Records of the channel catalogue, shared with guide data, guide state and the screens.
import type { Connection } from '../platform/connections';

/** One playable channel of the active connection. Built once by a loader, never changed. */
export interface Channel {
  /** "xtream-<stream id>", "m3u-<position>" or "free-<running number>". */
  id: string;
  /** Guide id given by the source (M3U tvg-id, Xtream epg_channel_id); absent when empty. */
  epgId?: string;
  /** Raw name as the source sends it (cleaned only for display). */
  name: string;
  logo?: string;
  group?: string;
  streamUrl: string;
  /** 1-based position (M3U, free) or the provider's `num` (Xtream); 0 or missing is not shown. */
  number: number;
}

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

/** Channels plus programmes keyed by guide channel key, each list sorted by start time. */
export interface GuideData {
  channels: Channel[];
  programs: Map<string, Program[]>;
}

/** What a channel loader returns: the data and the connection record to save afterwards. */
export interface ChannelLoadResult {
  data: GuideData;
  activeConnection: Connection;
  /** What the load left out while still giving channels (free countries given up), to be shown. */
  shortfall?: string;
}

/** What the Xtream Codes client needs of an account. */
export interface XtreamCredentials {
  server: string;
  username: string;
  password: string;
  fallbackServers?: string[];
  userAgent?: string;
}

/** Result of an Xtream Codes server test. */
export type ServerStatus = { online: true; latencyMs: number } | { online: false; error: string };

/** A row of the region table. */
export interface Region {
  id: string;
  name: string;
  flag: string;
  prefixes: string[];
}

/** Optional receiver of a loader's progress texts. */
export type ProgressCallback = (message: string) => void;
