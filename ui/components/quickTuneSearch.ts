// Ranking of quick tune: which channels a typed query finds, and in what order. Pure, so
// that the overlay only renders and the ranking is tested (and measured) on its own.
import type { Channel } from '../catalogue/types';
import type { RecentlyWatchedEntry } from '../guide-state/persist';

export const QUICK_TUNE_MAX_RESULTS = 10;
/** Ordinary (neither favourite nor recent) matches collected before ranking. */
export const QUICK_TUNE_MAX_CANDIDATES = QUICK_TUNE_MAX_RESULTS * 5;

const SCORE_EXACT = 300;
const SCORE_PREFIX = 200;
const SCORE_CONTAINS = 100;
const BONUS_RECENT = 200;
const BONUS_FAVORITE = 150;

// Lower-cased names, kept per channel record: a 10,000-channel list is lower-cased once,
// not at every keystroke. Records are never changed after loading, so the cache holds.
const lowerNames = new WeakMap<Channel, string>();

function lowerName(channel: Channel): string {
  let name = lowerNames.get(channel);
  if (name === undefined) {
    name = channel.name.toLowerCase();
    lowerNames.set(channel, name);
  }
  return name;
}

/** Name score for a lower-cased query (not trimmed): 0 when the name does not contain it. */
export function nameScore(channel: Channel, q: string): number {
  const name = lowerName(channel);
  if (name === q) return SCORE_EXACT;
  if (name.startsWith(q)) return SCORE_PREFIX;
  if (name.includes(q)) return SCORE_CONTAINS;
  return 0;
}

export interface QuickTuneInput {
  allChannels: readonly Channel[];
  favorites: ReadonlySet<string>;
  /** Newest first: what a blank query lists. */
  recentlyWatched: readonly RecentlyWatchedEntry[];
  /** The recently watched channel ids: what earns the recent bonus. */
  recentIds: ReadonlySet<string>;
  query: string;
}

function recentChannels(allChannels: readonly Channel[], recent: readonly RecentlyWatchedEntry[]): Channel[] {
  if (recent.length === 0) return [];
  const byId = new Map<string, Channel>();
  for (const c of allChannels) if (!byId.has(c.id)) byId.set(c.id, c);
  const out: Channel[] = [];
  for (const entry of recent) {
    const channel = byId.get(entry.channelId);
    if (channel) out.push(channel);
    if (out.length === QUICK_TUNE_MAX_RESULTS) break;
  }
  return out;
}

/** The channels quick tune lists for the query: recents for a blank query, else the best matches. */
export function quickTuneResults(input: QuickTuneInput): Channel[] {
  const { allChannels, favorites, recentlyWatched, recentIds, query } = input;
  if (query.trim() === '') return recentChannels(allChannels, recentlyWatched);

  const q = query.toLowerCase();
  const scored: { channel: Channel; score: number }[] = [];
  const taken = new Set<Channel>();

  for (const channel of allChannels) {
    const recent = recentIds.has(channel.id);
    const favorite = favorites.has(channel.id);
    if (!recent && !favorite) continue;
    const base = nameScore(channel, q);
    if (base === 0) continue;
    scored.push({ channel, score: base + (recent ? BONUS_RECENT : 0) + (favorite ? BONUS_FAVORITE : 0) });
    taken.add(channel);
  }

  let ordinary = 0;
  for (const channel of allChannels) {
    if (ordinary === QUICK_TUNE_MAX_CANDIDATES) break;
    if (taken.has(channel)) continue;
    const base = nameScore(channel, q);
    if (base === 0) continue;
    // A favourite or recent channel that matched was taken above; what is left scores its name only.
    scored.push({ channel, score: base });
    ordinary++;
  }

  // Array.prototype.sort is stable: equal scores keep the candidate order.
  scored.sort((a, b) => b.score - a.score);
  return scored.slice(0, QUICK_TUNE_MAX_RESULTS).map((s) => s.channel);
}
