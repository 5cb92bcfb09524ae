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

// The four entry attributes, by the name that ends just before each `="` or `='` of the line
// (in any letter case, as extractM3UAttribute reads them): no name ends with another, so an
// equals sign belongs to at most one of them.
const ENTRY_NAMES = ['tvg-id', 'tvg-name', 'tvg-logo', 'group-title'];

/** The slot of the entry name that ends just before `at` (not before `from`), in any letter case, or -1. */
function nameBefore(text: string, from: number, at: number): number {
  for (let slot = 0; slot < 4; slot++) {
    const name = ENTRY_NAMES[slot];
    let i = name.length;
    if (at - from < i) continue;
    let p = at;
    while (i > 0) {
      const want = name.charCodeAt(--i);
      const code = text.charCodeAt(--p);
      if (code !== want && (want === 0x2d /* - */ || (code | 0x20) !== want)) break;
      if (i === 0) return slot;
    }
  }
  return -1;
}

/** The first `code` in text[from, to), or -1. */
function indexIn(text: string, code: number, from: number, to: number): number {
  for (let i = from; i < to; i++) if (text.charCodeAt(i) === code) return i;
  return -1;
}

// The values of one entry line, filled by readEntryAttributes and reused from entry to entry.
// Three short-lived arrays, a copy of the line and a trimmed copy of the title per entry made a
// 100,000-entry parse in the real shell about twice as slow, most of it in collections.
const doubleQuoted: Array<string | undefined> = [undefined, undefined, undefined, undefined];
const singleQuoted: Array<string | undefined> = [undefined, undefined, undefined, undefined];

/**
 * Values of tvg-id, tvg-name, tvg-logo and group-title, in that order, of the entry line
 * text[from, to), into `doubleQuoted`: the first double-quoted value of each (a closing quote
 * must follow), else its first single-quoted one. Every search stays inside the line: a scan
 * that ran on into the rest of the document would make a playlist without these attributes
 * quadratic in its length.
 */
function readEntryAttributes(text: string, from: number, to: number): void {
  const double = doubleQuoted;
  const single = singleQuoted;
  for (let slot = 0; slot < 4; slot++) double[slot] = single[slot] = undefined;
  let doubles = 0;
  // A quote form with an opening quote that no closing quote follows has no later value.
  let doubleOpen = true;
  let singleOpen = true;
  for (let eq = indexIn(text, 0x3d /* = */, from, to); eq >= 0 && doubles < 4; eq = indexIn(text, 0x3d, eq + 1, to)) {
    const quote = eq + 1 < to ? text.charCodeAt(eq + 1) : -1;
    const isDouble = quote === 0x22; /* " */
    if (!(isDouble ? doubleOpen : quote === 0x27 /* ' */ && singleOpen)) continue;
    const slot = nameBefore(text, from, eq);
    if (slot < 0) continue;
    const found = isDouble ? double : single;
    if (found[slot] !== undefined) continue;
    const close = indexIn(text, quote, eq + 2, to);
    if (close < 0) {
      if (isDouble) doubleOpen = false;
      else singleOpen = false;
      continue;
    }
    found[slot] = text.slice(eq + 2, close);
    if (isDouble) doubles++;
    // The scan goes on right after the opening quote: a later name may start inside this value.
  }
  for (let slot = 0; slot < 4; slot++) if (double[slot] === undefined) double[slot] = single[slot];
}

function isWhiteSpace(code: number): boolean {
  return code === 0x20 || (code >= 0x09 && code <= 0x0d) || (code >= 0xa0 && /\s/.test(String.fromCharCode(code)));
}

/**
 * Reads a playlist handed over in pieces, as its body arrives: each piece's whole lines are
 * walked at once, the cut line waits for the next piece, and an entry whose stream line has not
 * come yet is kept. The channels are exactly those of one parse of the joined text: a
 * 500,000-entry list read whole after its body held the page still for a second. Only the new
 * piece is searched for a line feed: pieces of a line not yet ended are kept apart and joined once
 * it ends, so a body without line feeds (a CR-only list, a 20 MB reply in 16 KB pieces) is not
 * joined and searched again from its start at every piece.
 */
export class M3UReader {
  private readonly result: M3UParseResult = { channels: [] };
  /** The text after the last line feed so far, in the pieces it came in: a line not yet ended. */
  private carry: string[] = [];
  private started = false;
  private headerRead = false;
  /** The entry line text[from, to) whose stream line is awaited, or null. */
  private entry: string | null = null;
  private entryFrom = 0;
  private entryTo = 0;
  /** Whether `entry` is a line of its own rather than a piece of the text. */
  private entryOwn = false;

  /** Takes the next piece of the text. */
  push(piece: string): void {
    if (!this.started && piece !== '') {
      this.started = true;
      // A byte-order mark is no part of the first line.
      if (piece.charCodeAt(0) === 0xfeff) piece = piece.slice(1);
    }
    if (piece === '') return;
    if (piece.indexOf('\n') < 0) {
      this.carry.push(piece);
      return;
    }
    this.walk(this.takeCarry(piece), false);
  }

  /** Ends the text: its last line, ended or not, is read, and the result is whole. */
  end(): M3UParseResult {
    this.walk(this.takeCarry(''), true);
    this.entry = null; // no stream line follows it: the entry is dropped
    return this.result;
  }

  /** The line not yet ended, joined, followed by `piece`. */
  private takeCarry(piece: string): string {
    if (this.carry.length === 0) return piece;
    this.carry.push(piece);
    const text = this.carry.join('');
    this.carry = [];
    return text;
  }

  private walk(text: string, final: boolean): void {
    const length = text.length;
    if (!this.headerRead) {
      const firstEnd = text.indexOf('\n');
      if (firstEnd < 0 && !final) {
        this.carry.push(text);
        return;
      }
      this.headerRead = true;
      const firstLine = firstEnd < 0 ? text : text.slice(0, firstEnd);
      if (firstLine.startsWith('#EXTM3U')) {
        const epgUrl = nonEmptyAttribute(firstLine, 'x-tvg-url');
        if (epgUrl !== undefined) this.result.epgUrl = epgUrl;
      }
    }
    let pos = 0;
    // Walks the lines without cutting them out; only entry lines and their URL lines are sliced.
    while (pos < length) {
      let end = text.indexOf('\n', pos);
      if (end < 0) {
        if (!final) break;
        end = length;
      }
      let start = pos;
      while (start < end && isWhiteSpace(text.charCodeAt(start))) start++;
      pos = end + 1;
      if (this.entry === null) {
        if (!text.startsWith('#EXTINF:', start)) continue;
        let stop = end;
        while (stop > start && isWhiteSpace(text.charCodeAt(stop - 1))) stop--;
        this.entry = text;
        this.entryFrom = start;
        this.entryTo = stop;
        this.entryOwn = false;
        continue;
      }
      // The stream URL: the next line that, trimmed, is not empty and does not begin with "#".
      if (start === end || text.charCodeAt(start) === 0x23 /* # */) continue;
      let stop = end;
      while (stop > start && isWhiteSpace(text.charCodeAt(stop - 1))) stop--;
      this.addChannel(this.entry, this.entryFrom, this.entryTo, text.slice(start, stop));
      this.entry = null;
    }
    if (pos < length) this.carry.push(text.slice(pos));
    // The awaited entry's line is kept on its own, not the whole piece it came in.
    if (this.entry !== null && !this.entryOwn && !final) {
      this.entry = text.slice(this.entryFrom, this.entryTo);
      this.entryFrom = 0;
      this.entryTo = this.entry.length;
      this.entryOwn = true;
    }
  }

  private addChannel(text: string, start: number, stop: number, url: string): void {
    const channels = this.result.channels;
    const n = channels.length;
    readEntryAttributes(text, start, stop);
    const epgId = doubleQuoted[0];
    const logo = doubleQuoted[2];
    const group = doubleQuoted[3];
    let name = doubleQuoted[1];
    if (!name) {
      // The title: the text after the line's last comma, trimmed.
      let a = stop;
      while (a > start && text.charCodeAt(a - 1) !== 0x2c /* , */) a--;
      let b = stop;
      if (a === start) b = a; // no comma
      while (a < b && isWhiteSpace(text.charCodeAt(a))) a++;
      name = a < b ? text.slice(a, b) : 'Channel ' + (n + 1);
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
}

/** Lines are cut at "\n" (an optional "\r" before it is trimmed away with the rest). */
export function parseM3U(text: string): M3UParseResult {
  const reader = new M3UReader();
  reader.push(text);
  return reader.end();
}
