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

// The four entry attributes in one scan: the first `name="` of each (a closing quote
// must follow), the same places extractM3UAttribute finds; single quotes only for
// names that have no double-quoted value.
const ENTRY_ATTRIBUTE = /(?:tvg-(?:id|name|logo)|group-title)="/gi;
const ENTRY_NAMES = ['tvg-id', 'tvg-name', 'tvg-logo', 'group-title'] as const;

/** Values of tvg-id, tvg-name, tvg-logo and group-title, in that order, in text[start, stop). */
function entryAttributes(text: string, start: number, stop: number): Array<string | undefined> {
  const found: Array<string | undefined> = [undefined, undefined, undefined, undefined];
  let seen = 0;
  ENTRY_ATTRIBUTE.lastIndex = start;
  for (let hit = ENTRY_ATTRIBUTE.exec(text); hit && seen < 4; hit = ENTRY_ATTRIBUTE.exec(text)) {
    const matched = hit[0].length;
    const valueStart = hit.index + matched;
    if (valueStart > stop) break;
    // 'tvg-id="' (8), 'tvg-name="' or 'tvg-logo="' (10), 'group-title="' (13)
    const slot = matched === 8 ? 0 : matched === 13 ? 3 : (text.charCodeAt(hit.index + 4) | 0x20) === 0x6e ? 1 : 2;
    if (found[slot] !== undefined) continue;
    const close = text.indexOf('"', valueStart);
    if (close < 0 || close >= stop) break; // no closing quote after it: no later value either
    found[slot] = text.slice(valueStart, close);
    seen++;
    // The scan goes on right after the opening quote: a later name may start inside this value.
  }
  if (seen < 4) {
    const line = text.slice(start, stop);
    if (line.includes("'")) {
      for (let slot = 0; slot < 4; slot++) {
        if (found[slot] === undefined) found[slot] = extractM3UAttribute(line, ENTRY_NAMES[slot]);
      }
    }
  }
  return found;
}

function isWhiteSpace(code: number): boolean {
  return code === 0x20 || (code >= 0x09 && code <= 0x0d) || (code >= 0xa0 && /\s/.test(String.fromCharCode(code)));
}

/** Lines are cut at "\n" (an optional "\r" before it is trimmed away with the rest). */
export function parseM3U(text: string): M3UParseResult {
  // A byte-order mark is no part of the first line.
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  const result: M3UParseResult = { channels: [] };
  const firstEnd = text.indexOf('\n');
  const firstLine = firstEnd < 0 ? text : text.slice(0, firstEnd);
  if (firstLine.startsWith('#EXTM3U')) {
    const epgUrl = nonEmptyAttribute(firstLine, 'x-tvg-url');
    if (epgUrl !== undefined) result.epgUrl = epgUrl;
  }
  const channels = result.channels;
  const length = text.length;
  let pos = 0;
  // Walks the lines without cutting them out; only entry lines and their URL lines are sliced.
  while (pos < length) {
    let end = text.indexOf('\n', pos);
    if (end < 0) end = length;
    let start = pos;
    while (start < end && isWhiteSpace(text.charCodeAt(start))) start++;
    pos = end + 1;
    if (!text.startsWith('#EXTINF:', start)) continue;
    let stop = end;
    while (stop > start && isWhiteSpace(text.charCodeAt(stop - 1))) stop--;
    // The stream URL: the next line that, trimmed, is not empty and does not begin with "#".
    let url: string | undefined;
    while (pos < length) {
      let urlEnd = text.indexOf('\n', pos);
      if (urlEnd < 0) urlEnd = length;
      let a = pos;
      while (a < urlEnd && isWhiteSpace(text.charCodeAt(a))) a++;
      pos = urlEnd + 1;
      if (a === urlEnd || text.charCodeAt(a) === 0x23 /* # */) continue;
      let b = urlEnd;
      while (b > a && isWhiteSpace(text.charCodeAt(b - 1))) b--;
      url = text.slice(a, b);
      break;
    }
    // No address line follows: neither this entry nor any later one has a stream.
    if (url === undefined) break;
    const n = channels.length;
    const [epgId, tvgName, logo, group] = entryAttributes(text, start, stop);
    let name = tvgName;
    if (!name) {
      // The title: the text after the line's last comma.
      const comma = text.lastIndexOf(',', stop - 1);
      name = (comma >= start ? text.slice(comma + 1, stop).trim() : '') || 'Channel ' + (n + 1);
    }
    const channel: Channel = {
      id: 'm3u-' + n,
      name,
      streamUrl: url,
      number: n + 1,
    };
    if (epgId) channel.epgId = epgId;
    if (logo) channel.logo = logo;
    if (group) channel.group = group;
    channels.push(channel);
  }
  return result;
}
