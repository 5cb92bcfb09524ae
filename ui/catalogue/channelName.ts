// The display-name cleaner: source prefixes, quality markers and separators go, an
// all-capitals name becomes title case.
import { readableLetters } from './lookalikes';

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

/** `cleanChannelName` of a name whose letters `readableLetters` has already folded. */
export function cleanReadable(readable: string, raw: string): string {
  let text = removeSourcePrefixes(readable);
  text = text.replace(LEADING_SEPARATORS_PATTERN, '');
  text = replaceQualityMarkers(text);
  text = trimTrailingSeparators(text);
  text = text.replace(WHITE_SPACE_RUN, ' ').trim();
  // A lower-case ASCII letter settles it without making an upper-case copy.
  if (text.length > 4 && !HAS_ASCII_LOWER.test(text) && text === text.toUpperCase()) text = toTitleCase(text);
  return text === '' ? raw : text;
}
