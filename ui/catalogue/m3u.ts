// Extended M3U playlists: "#EXTM3U" header with x-tvg-url, "#EXTINF:" entries.
import type { Channel } from './types';

export interface M3UParseResult {
  channels: Channel[];
  epgUrl?: string;
}

const attributePatterns = new Map<string, [RegExp, RegExp]>();

function patternsFor(name: string): [RegExp, RegExp] {
  let patterns = attributePatterns.get(name);
  if (!patterns) {
    const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    patterns = [new RegExp(escaped + '="([^"]*)"', 'i'), new RegExp(escaped + "='([^']*)'", 'i')];
    attributePatterns.set(name, patterns);
  }
  return patterns;
}

/** The value of name="…" (or, failing that, name='…') anywhere in the line, in any letter case. */
export function extractM3UAttribute(line: string, name: string): string | undefined {
  const [double, single] = patternsFor(name);
  const hit = double.exec(line) ?? single.exec(line);
  return hit ? hit[1] : undefined;
}

function nonEmptyAttribute(line: string, name: string): string | undefined {
  const value = extractM3UAttribute(line, name);
  return value === undefined || value === '' ? undefined : value;
}

export function parseM3U(text: string): M3UParseResult {
  // A byte-order mark is no part of the first line.
  const lines = (text.charCodeAt(0) === 0xfeff ? text.slice(1) : text).split('\n');
  const result: M3UParseResult = { channels: [] };
  if (lines[0].startsWith('#EXTM3U')) {
    const epgUrl = nonEmptyAttribute(lines[0], 'x-tvg-url');
    if (epgUrl !== undefined) result.epgUrl = epgUrl;
  }
  const channels = result.channels;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].trim();
    if (!line.startsWith('#EXTINF:')) continue;
    let url: string | undefined;
    let j = i + 1;
    for (; j < lines.length; j++) {
      const candidate = lines[j].trim();
      if (candidate !== '' && candidate.charCodeAt(0) !== 0x23 /* # */) {
        url = candidate;
        break;
      }
    }
    // No address line follows: neither this entry nor any later one has a stream.
    if (url === undefined) break;
    i = j;
    const n = channels.length;
    const comma = line.lastIndexOf(',');
    const title = comma < 0 ? '' : line.slice(comma + 1).trim();
    const channel: Channel = {
      id: 'm3u-' + n,
      name: nonEmptyAttribute(line, 'tvg-name') ?? (title || 'Channel ' + (n + 1)),
      streamUrl: url,
      number: n + 1,
    };
    const epgId = nonEmptyAttribute(line, 'tvg-id');
    if (epgId !== undefined) channel.epgId = epgId;
    const logo = nonEmptyAttribute(line, 'tvg-logo');
    if (logo !== undefined) channel.logo = logo;
    const group = nonEmptyAttribute(line, 'group-title');
    if (group !== undefined) channel.group = group;
    channels.push(channel);
  }
  return result;
}
