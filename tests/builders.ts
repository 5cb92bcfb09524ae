// Records that the web application's tests build over and over: a channel, a guide programme,
// a saved connection. Each gives the fields every record needs; a test names only what it
// looks at.
import type { Channel } from '../ui/catalogue/types';
import type { Program } from '../ui/guide-data/types';
import type { Connection } from '../ui/platform/connections';
import type { ResponseLimits } from '../ui/platform/responseLimits';

/** A channel `id` (named `id`, numbered 0, streaming from http://x/<id>.m3u8) with `fields` laid over it. */
export function channel(id: string, fields: Partial<Channel> = {}): Channel {
  return { id, name: id, streamUrl: `http://x/${id}.m3u8`, number: 0, ...fields };
}

/** A programme titled "T" from `startTime` to `endTime`, its id made as the guide parsers make it. */
export function programme(
  channelId: string,
  startTime: number,
  endTime: number,
  fields: Partial<Program> = {},
): Program {
  return { id: `${channelId}-${startTime}`, channelId, title: 'T', startTime, endTime, ...fields };
}

/** A saved connection `id` (an M3U one unless `fields` names another type) with `fields` laid over it. */
export function connection(id: string, fields: Partial<Connection> = {}): Connection {
  return { id, createdAt: 0, type: 'm3u', name: 'M3U Playlist', ...fields };
}

/** Limits that never end a response but for a minute without a head: a test lays its own over them. */
export const NO_LIMITS: ResponseLimits = {
  headersMs: 60_000,
  bodyIdleMs: null,
  lowSpeed: null,
  maxBytes: null,
  totalMs: null,
};
