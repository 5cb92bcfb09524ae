// Channel naming, the module the interface imports: the guide key and the cached names,
// with the region table, the look-alike letters, the quality tags and the name cleaner
// of their own modules.
import { cleanChannelName, cleanReadable } from './channelName';
import { readableLetters } from './lookalikes';
import { extractQualityTags } from './qualityTags';
import type { Channel } from './types';

export * from './channelName';
export * from './lookalikes';
export * from './qualityTags';
export * from './regions';

/** The key under which a channel's programmes are stored: its epgId, else its id. */
export function guideChannelKey(channel: Channel): string {
  return channel.epgId ? channel.epgId : channel.id;
}

// Cached entry points; they live as long as the page.

// Shared by every untagged name (results are read-only for callers).
const NO_TAGS = Object.freeze([]) as unknown as string[];

export interface ParsedChannelName {
  name: string;
  tags: string[];
}

const displayNameCache = new Map<string, string>();
const parsedNameCache = new Map<string, ParsedChannelName>();
const groupNameCache = new Map<string, string>();

export function displayChannelName(raw: string): string {
  let name = displayNameCache.get(raw);
  if (name === undefined) {
    name = cleanChannelName(raw);
    displayNameCache.set(raw, name);
  }
  return name;
}

/** Cleaned name and ordered quality tags. The result is shared: do not change it. */
export function parseChannelName(raw: string): ParsedChannelName {
  let parsed = parsedNameCache.get(raw);
  if (parsed === undefined) {
    const readable = readableLetters(raw);
    const name = displayNameCache.get(raw) ?? cleanReadable(readable, raw);
    const tags = extractQualityTags(readable);
    parsed = { name, tags: tags.length === 0 ? NO_TAGS : tags };
    parsedNameCache.set(raw, parsed);
  }
  return parsed;
}

/**
 * The ordered quality tags of a name, as `parseChannelName(raw).tags`, without cleaning the
 * name: a filter over every channel of a large list needs only the tags, and the cleaner's
 * passes are most of `parseChannelName`'s time. Not cached; callers keep what they need.
 */
export function channelQualityTags(raw: string): readonly string[] {
  const parsed = parsedNameCache.get(raw);
  return parsed ? parsed.tags : extractQualityTags(readableLetters(raw));
}

export function displayGroupName(group: string): string {
  let name = groupNameCache.get(group);
  if (name === undefined) {
    const bar = group.indexOf('|');
    name = cleanChannelName(bar < 0 ? group : group.slice(bar + 1));
    groupNameCache.set(group, name);
  }
  return name;
}
