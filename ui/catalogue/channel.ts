// Channel naming: guide key, region table, display-name cleaner and quality tags.
// Pure functions apart from three name caches that live as long as the page.
import type { Channel, Region } from './types';

/** The key under which a channel's programmes are stored: its epgId, else its id. */
export function guideChannelKey(channel: Channel): string {
  return channel.epgId ? channel.epgId : channel.id;
}

// ---------------------------------------------------------------------------
// Regions

export const REGIONS: readonly Region[] = [
  { id: 'us', name: 'United States', flag: 'US', prefixes: ['US'] },
  { id: 'ca', name: 'Canada', flag: 'CA', prefixes: ['CA'] },
  { id: 'uk', name: 'UK & Ireland', flag: 'GB', prefixes: ['UK', 'IE'] },
  { id: 'latam', name: 'Latin America', flag: 'MX', prefixes: ['LA', 'MX', 'BR', 'CR', 'BO', 'VE', 'SU'] },
  {
    id: 'western-eu',
    name: 'Western Europe',
    flag: 'EU',
    prefixes: ['FR', 'DE', 'AT', 'CH', 'NL', 'BE', 'ES', 'PT', 'IT'],
  },
  { id: 'scandinavia', name: 'Scandinavia', flag: 'SE', prefixes: ['SE', 'DK', 'NO', 'FI', 'IS'] },
  {
    id: 'eastern-eu',
    name: 'Eastern Europe',
    flag: 'PL',
    prefixes: [
      'PL', 'GR', 'CY', 'AL', 'HU', 'RO', 'BG', 'CZ', 'SR', 'BH', 'HR', 'MK', 'SI', 'CG', 'EXYU', 'RU', 'LT', 'GE',
    ],
  },
  { id: 'arabic', name: 'Arabic & Middle East', flag: 'SA', prefixes: ['AR', 'IL', 'IR', 'KU', 'TR'] },
  { id: 'asia', name: 'South Asia', flag: 'IN', prefixes: ['ASIA'] },
  {
    id: 'apac',
    name: 'Asia-Pacific',
    flag: 'AU',
    prefixes: ['AU', 'NZ', 'SG', 'JP', 'TN', 'PH', 'HK', 'KR', 'TH', 'VI', 'ID', 'MA', 'UZ', 'KZ', 'AM', 'AZ', 'AG'],
  },
  { id: 'africa', name: 'Africa', flag: 'ZA', prefixes: ['AFR'] },
  { id: 'special', name: 'Special', flag: '4K', prefixes: ['4K', '8K', 'WT', 'TS', 'RX', 'ED', 'RM', 'MC'] },
];

/** The region of every group whose prefix is in no row of the table. */
export const OTHER_REGION: Region = { id: 'other', name: 'Other', flag: '??', prefixes: [] };

export const REGION_BY_PREFIX: ReadonlyMap<string, string> = new Map(
  REGIONS.flatMap((r) => r.prefixes.map((p) => [p.toUpperCase(), r.id] as [string, string])),
);

export function getRegion(id: string): Region {
  return REGIONS.find((r) => r.id === id) ?? OTHER_REGION;
}

/** Text before the first "|" (or the whole group), trimmed and upper-cased. */
export function groupPrefix(group: string): string {
  const bar = group.indexOf('|');
  return (bar < 0 ? group : group.slice(0, bar)).trim().toUpperCase();
}

/** Text after the first "|" (or the whole group), trimmed. */
export function groupLabel(group: string): string {
  const bar = group.indexOf('|');
  return (bar < 0 ? group : group.slice(bar + 1)).trim();
}

export function regionOfGroup(group: string): string {
  return REGION_BY_PREFIX.get(groupPrefix(group)) ?? OTHER_REGION.id;
}

/** Region id → groups of that region, in input order; keys in order of first occurrence. */
export function groupsByRegion(groups: readonly string[]): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const group of groups) {
    const region = regionOfGroup(group);
    const list = out.get(region);
    if (list) list.push(group);
    else out.set(region, [group]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Look-alike letters and decorative characters

function run(first: number, texts: string): Array<[string, string]> {
  return texts.split(' ').map((t, i) => [String.fromCharCode(first + i), t]);
}

function pairs(list: Array<[number, string]>): Array<[string, string]> {
  return list.map(([cp, t]) => [String.fromCharCode(cp), t]);
}

const SMALL_CAPITALS: Array<[number, string]> = [
  [0x1d00, 'A'], [0x0299, 'B'], [0x1d04, 'C'], [0x1d05, 'D'], [0x1d07, 'E'], [0xa730, 'F'], [0x0262, 'G'],
  [0x029c, 'H'], [0x026a, 'I'], [0x1d0a, 'J'], [0x1d0b, 'K'], [0x029f, 'L'], [0x1d0d, 'M'], [0x0274, 'N'],
  [0x1d0f, 'O'], [0x1d18, 'P'], [0xa7af, 'Q'], [0x0280, 'R'], [0xa731, 'S'], [0x1d1b, 'T'], [0x1d1c, 'U'],
  [0x1d20, 'V'], [0x1d21, 'W'], [0x028f, 'Y'], [0x1d22, 'Z'],
];

const SUPERSCRIPTS: Array<[number, string]> = [
  [0x2070, '0'], [0x00b9, '1'], [0x00b2, '2'], [0x00b3, '3'], [0x2074, '4'], [0x2075, '5'], [0x2076, '6'],
  [0x2077, '7'], [0x2078, '8'], [0x2079, '9'], [0x207a, '+'], [0x207b, '-'], [0x207c, '='], [0x207d, '('],
  [0x207e, ')'], [0x2071, 'i'], [0x207f, 'n'],
];

export const UNICODE_LOOKALIKES: ReadonlyMap<string, string> = new Map<string, string>([
  ...run(0x02b0, 'h h j r r r r w y'),
  ...run(0x02e0, 'g l s x ?'),
  ...run(
    0x1d2c,
    'A AE B B D E E G H I J K L M N N O OU P R T U W a a a ae b d e e e e g i k m ng o o o ou p t u u m v x b g',
  ),
  ...run(0x1d9c, 'c c eth e f j g h i i i i j l l l m mw n n n o oe p r r r s u v v z'),
  ...pairs(SMALL_CAPITALS),
  ...pairs(SUPERSCRIPTS),
  ...run(0x2080, '0 1 2 3 4 5 6 7 8 9'),
  ...run(0x2460, '1 2 3 4 5 6 7 8 9'),
  ...run(0x24b6, 'A B C D E F G H I J K L M N O P Q R S T U V W X Y Z'),
  ...pairs([[0xa7f8, 'H'], [0xa7f9, 'O'], [0xab5c, 'h'], [0xab5d, 'l']]),
]);

function escapeClassChar(ch: string): string {
  return '\\u' + ch.charCodeAt(0).toString(16).padStart(4, '0');
}

// Every key is a single BMP code unit, so a plain character class finds them.
const LOOKALIKE_CHAR = new RegExp('[' + [...UNICODE_LOOKALIKES.keys()].map(escapeClassChar).join('') + ']', 'g');
const DECORATIVE_CHAR = /[\u02B0-\u02FF\u1D00-\u1DBF\u2070-\u209F\u2100-\u214F\u2460-\u24FF\uA720-\uA7FF]/g;
const NON_ASCII = /[^\x00-\x7F]/;

export function foldLookalikes(text: string): string {
  if (!NON_ASCII.test(text)) return text;
  return text.replace(LOOKALIKE_CHAR, (ch) => UNICODE_LOOKALIKES.get(ch) ?? ch);
}

export function stripDecorativeUnicode(text: string): string {
  if (!NON_ASCII.test(text)) return text;
  return text.replace(DECORATIVE_CHAR, '');
}

function isDecorative(code: number): boolean {
  return (
    (code >= 0x02b0 && code <= 0x02ff) ||
    (code >= 0x1d00 && code <= 0x1dbf) ||
    (code >= 0x2070 && code <= 0x209f) ||
    (code >= 0x2100 && code <= 0x214f) ||
    (code >= 0x2460 && code <= 0x24ff) ||
    (code >= 0xa720 && code <= 0xa7ff)
  );
}

/** `stripDecorativeUnicode(foldLookalikes(text))` in one pass. */
function readableLetters(text: string): string {
  let i = 0;
  while (i < text.length && text.charCodeAt(i) < 0xb2) i++;
  if (i === text.length) return text;
  let out = text.slice(0, i);
  for (; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0xb2) {
      out += text[i];
      continue;
    }
    const folded = UNICODE_LOOKALIKES.get(text[i]);
    if (folded !== undefined) out += folded;
    else if (!isDecorative(code)) out += text[i];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Quality tags

export const QUALITY_TAGS: ReadonlyArray<{ label: string; pattern: RegExp }> = [
  ['8K', '8K'],
  ['4K', '4K'],
  ['UHD', 'UHD'],
  ['FHD', 'FHD'],
  ['HD', 'HD'],
  ['SD', 'SD'],
  ['Ultra RAW', 'Ultra\\s*Raw'],
  ['RAW', 'RAW'],
  ['HEVC', 'HEVC'],
  ['H.265', 'H\\.?265'],
  ['H.264', 'H\\.?264'],
  ['60fps', '60\\s?fps'],
  ['50fps', '50\\s?fps'],
  ['30fps', '30\\s?fps'],
  ['HDR10', 'HDR10'],
  ['HDR', 'HDR'],
  ['Dolby', 'Dolby(?:\\s*(?:Audio|Atmos|Vision|Digital))?'],
  ['Atmos', 'Atmos'],
  ['Multi-Sub', 'Multi[\\s-]?Sub'],
  ['Dual Audio', 'Dual[\\s-]?Audio'],
  ['PPV', 'PPV|Pay.Per.View'],
  ['VIP', 'VIP'],
].map(([label, body]) => ({ label, pattern: new RegExp('\\b(?:' + body + ')\\b', 'i') }));

/** Tags that, once found, keep a later row's label out. */
const SUPPRESSED_BY: Readonly<Record<string, readonly string[]>> = {
  HD: ['FHD', 'UHD', '4K', '8K'],
  UHD: ['4K', '8K'],
  RAW: ['Ultra RAW'],
  HDR: ['HDR10'],
};

// Every row's match begins, at a word boundary, with one of these words. One scan
// for them picks the rows worth testing (longer words first, so "HDR" is not read as "HD").
const TAG_START = /\b(?:8K|4K|UHD|FHD|HDR|HD|SD|Ultra|RAW|HEVC|H\.?26[45]|[653]0\s?fps|Dolby|Atmos|Multi|Dual|PPV|Pay|VIP)/gi;

/** The rows (as bits of a mask) whose match can begin with the start word. */
function rowsStartingWith(word: string): number {
  const w = word.toLowerCase().replace(/\s/g, '');
  if (w === 'hdr') return (1 << 14) | (1 << 15);
  if (w.startsWith('h') && w.endsWith('265')) return 1 << 9;
  if (w.startsWith('h') && w.endsWith('264')) return 1 << 10;
  if (w.endsWith('fps')) return 1 << (w.startsWith('6') ? 11 : w.startsWith('5') ? 12 : 13);
  if (w === 'pay') return 1 << 20;
  const index = QUALITY_TAGS.findIndex((row) => row.label.toLowerCase().split(/[ -]/)[0] === w);
  return index < 0 ? 0 : 1 << index;
}

// Keyed by the start word as written; its few letter-case variants each get an entry.
const rowsByStartWord = new Map<string, number>();

// Shared by every untagged name (results are read-only for callers).
const NO_TAGS = Object.freeze([]) as unknown as string[];

export function extractQualityTags(text: string): string[] {
  TAG_START.lastIndex = 0;
  let rows = 0;
  for (let hit = TAG_START.exec(text); hit; hit = TAG_START.exec(text)) {
    let mask = rowsByStartWord.get(hit[0]);
    if (mask === undefined) {
      mask = rowsStartingWith(hit[0]);
      rowsByStartWord.set(hit[0], mask);
    }
    rows |= mask;
  }
  if (rows === 0) return [];
  const tags: string[] = [];
  for (let r = 0; r < QUALITY_TAGS.length; r++) {
    if ((rows & (1 << r)) === 0) continue;
    const { label, pattern } = QUALITY_TAGS[r];
    if (tags.includes(label) || !pattern.test(text)) continue;
    const blockers = SUPPRESSED_BY[label];
    if (blockers && blockers.some((b) => tags.includes(b))) continue;
    tags.push(label);
  }
  return tags;
}

// ---------------------------------------------------------------------------
// Name cleaning

const MARKER_BODY =
  '8K|4K|UHD|FHD|HD|SD|Ultra\\s*Raw|RAW|HEVC|H\\.?265|H\\.?264|HDR(?:10\\+?)?|Dolby\\s*(?:Audio|Atmos|Vision|Digital)?|' +
  'Atmos|Multi[\\s-]?Sub|Dual[\\s-]?Audio|PPV|Pay.Per.View|VIP|\\d+\\s?fps';
export const QUALITY_TAG_PATTERN = new RegExp('\\s*[/|]*\\s*\\b(?:' + MARKER_BODY + ')\\b\\s*[/|]*', 'gi');
export const SOURCE_PREFIX_PATTERN = /^(?:[A-Z]{2,4}\s+)*[A-Z]{2,4}\s*[:\-|]\s*/i;
export const LEADING_SEPARATORS_PATTERN = /^[\s:\-|]+/;

// The marker alone. Every alternative begins with an ASCII letter or digit, so a match
// of QUALITY_TAG_PATTERN always has the shape
// <white space><"/" or "|"><white space><marker><white space><"/" or "|">.
const MARKER_G = new RegExp('\\b(?:' + MARKER_BODY + ')\\b', 'gi');

/** The characters that \s matches. */
function isWhiteSpace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0xa0) return false;
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

function isSep(code: number): boolean {
  return code === 0x2f || code === 0x7c; // "/" or "|"
}

/**
 * Replaces every match of QUALITY_TAG_PATTERN by one space, with the same matches as
 * `text.replace(QUALITY_TAG_PATTERN, ' ')` but in linear time: the pattern itself
 * backtracks quadratically over long runs of white space, "/" and "|". Each match is
 * the next marker plus the white space, "/" and "|" around it.
 */
export function replaceQualityMarkers(text: string): string {
  let out = '';
  let copied = 0;
  MARKER_G.lastIndex = 0;
  for (let hit = MARKER_G.exec(text); hit; hit = MARKER_G.exec(text)) {
    const m = hit.index;
    // Leading white space, then "/" and "|", then white space, walking back from the marker.
    let s = m;
    while (s > copied && isWhiteSpace(text.charCodeAt(s - 1))) s--;
    while (s > copied && isSep(text.charCodeAt(s - 1))) s--;
    while (s > copied && isWhiteSpace(text.charCodeAt(s - 1))) s--;
    let end = m + hit[0].length;
    while (end < text.length && isWhiteSpace(text.charCodeAt(end))) end++;
    while (end < text.length && isSep(text.charCodeAt(end))) end++;
    out += text.slice(copied, s) + ' ';
    copied = end;
    MARKER_G.lastIndex = end;
  }
  return copied === 0 && out === '' ? text : out + text.slice(copied);
}

function trimTrailingSeparators(text: string): string {
  let end = text.length;
  while (end > 0 && isSep(text.charCodeAt(end - 1))) end--;
  return end === text.length ? text : text.slice(0, end);
}

export const KEEP_UPPERCASE: ReadonlySet<string> = new Set(
  (
    'HD FHD UHD SD TV BBC CNN ESPN HBO FOX NBC CBS ABC NFL NBA NHL MLB UFC WWE PPV USA TBS TNT AMC FX MTV VH1 ' +
    'BET OWN TLC HGTV DIY GSN TSN CTV CBC ITV SKY BT RTL ZDF ARD RAI TF1 M6 RTP TVE NHK PBS NPR C-SPAN CSPAN ' +
    'MSNBC CNBC HLN OAN SEC ACC PAC BTN YES SNY NESN MSG A&E E! ID WE UP CMT GAC RFD II III IV VI VII VIII IX XI XII'
  ).split(' '),
);

export function toTitleCase(text: string): string {
  return text.replace(/\S+/g, (word) => {
    const upper = word.toUpperCase();
    if (KEEP_UPPERCASE.has(upper) || word.length === 1) return upper;
    const first = String.fromCodePoint(word.codePointAt(0)!);
    return first.toUpperCase() + word.slice(first.length).toLowerCase();
  });
}

const HAS_ASCII_LOWER = /[a-z]/;
const WHITE_SPACE_RUN = /\s{2,}/g;

function removeSourcePrefixes(text: string): string {
  for (;;) {
    const hit = SOURCE_PREFIX_PATTERN.exec(text);
    if (!hit || hit[0] === '') return text;
    text = text.slice(hit[0].length);
  }
}

export function cleanChannelName(raw: string): string {
  return cleanReadable(readableLetters(raw), raw);
}

function cleanReadable(readable: string, raw: string): string {
  let text = removeSourcePrefixes(readable);
  text = text.replace(LEADING_SEPARATORS_PATTERN, '');
  text = replaceQualityMarkers(text);
  text = trimTrailingSeparators(text);
  text = text.replace(WHITE_SPACE_RUN, ' ').trim();
  // A lower-case ASCII letter settles it without making an upper-case copy.
  if (text.length > 4 && !HAS_ASCII_LOWER.test(text) && text === text.toUpperCase()) text = toTitleCase(text);
  return text === '' ? raw : text;
}

// ---------------------------------------------------------------------------
// Cached entry points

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

export function displayGroupName(group: string): string {
  let name = groupNameCache.get(group);
  if (name === undefined) {
    const bar = group.indexOf('|');
    name = cleanChannelName(bar < 0 ? group : group.slice(bar + 1));
    groupNameCache.set(group, name);
  }
  return name;
}
