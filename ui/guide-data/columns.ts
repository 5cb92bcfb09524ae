// Programmes in packed columns: typed arrays and one text holding every distinct string of the
// batch. This one form travels between the workers and the page (its arrays are transferred,
// its one text is a plain copy) and, encoded as bytes, fills the cache's part records. Copying
// keyed objects and many small strings between threads or into IndexedDB is what costs time.
import type { Program, ProgramMap } from './types';

/** Fields per programme in `fields`. */
export const FIELDS = 4;

export interface PackedPrograms {
  count: number;
  /** Start, end of each programme in turn. */
  times: Float64Array;
  /** Channel, title, description, category of each programme: indexes into the string table (0 is ''). */
  fields: Uint32Array;
  /** End offset (UTF-16 units) in `text` of each table string; string 0 is the empty string. */
  ends: Uint32Array;
  /** The table's strings joined; empty when `utf8` holds them. */
  text: string;
  /**
   * The joined strings as UTF-8 and the end offset (bytes) of each, for a cache part read back:
   * decoding a part's whole text was half of what reading it cost, and a screen reads few of its
   * strings. Read them with tableString.
   */
  utf8?: { bytes: Uint8Array; ends: Uint32Array };
}

const utf8Decoder = new TextDecoder('utf-8');

/** Shortest string the engine (V8) makes a view of its parent when a longer string is cut. */
const SHORTEST_VIEW = 13;

/**
 * String `index` of a batch's table, in memory of its own. A cut of a longer string is a view
 * that keeps the whole of it alive: a programme built from a batch, or a map key, would keep
 * the batch's text as long as it lives. Read from the UTF-8 form, a string is always its own.
 */
export function tableString(p: PackedPrograms, index: number): string {
  if (!index) return '';
  const units = p.ends[index] - p.ends[index - 1];
  if (!p.utf8) {
    const cut = p.text.substring(p.ends[index - 1], p.ends[index]);
    // Joined, the cut is read into a flat string of its own, and the slice is a view of that.
    return units < SHORTEST_VIEW ? cut : (' ' + cut).slice(1);
  }
  const { bytes, ends } = p.utf8;
  const from = ends[index - 1];
  const to = ends[index];
  // As many bytes as units: ASCII, which needs no decoder.
  if (to - from === units && units <= 64) {
    return String.fromCharCode.apply(null, bytes.subarray(from, to) as unknown as number[]);
  }
  return utf8Decoder.decode(bytes.subarray(from, to));
}

/**
 * The end offset in bytes of each table string in the UTF-8 form of the text, or null when
 * they do not add up to `total` bytes. Lone surrogates count as U+FFFD, as the encoder writes them.
 */
function utf8Ends(text: string, ends: Uint32Array, total: number): Uint32Array | null {
  const out = new Uint32Array(ends.length);
  let bytes = 0;
  let k = 0;
  for (let i = 1; i < ends.length; i++) {
    const end = ends[i];
    for (; k < end; k++) {
      const c = text.charCodeAt(k);
      if (c < 0x80) bytes += 1;
      else if (c < 0x800) bytes += 2;
      else if (c >= 0xd800 && c < 0xdc00 && k + 1 < end) {
        const d = text.charCodeAt(k + 1);
        if (d >= 0xdc00 && d < 0xe000) {
          bytes += 4;
          k++;
        } else bytes += 3;
      } else bytes += 3;
    }
    out[i] = bytes;
  }
  return bytes === total ? out : null;
}

/** Slots of a builder's string table at first; it doubles when half full. */
const FIRST_SLOTS = 1 << 12;
/** Slots looked at for a string before it is stored again instead of shared. */
const MAX_PROBES = 32;

/**
 * A hash of a few of the string's characters and its length: hashing every character of every
 * title, as a Map does, was half of what a helper spent on a batch. Strings that agree at these
 * places only meet in the same slots; past MAX_PROBES of those, a string is stored once more,
 * which costs a little room and keeps every lookup short.
 */
function sampleHash(s: string): number {
  const n = s.length;
  const step = (n >> 4) + 1;
  let h = Math.imul(n, 0x9e3779b1);
  for (let i = 0; i < n; i += step) h = Math.imul(h ^ s.charCodeAt(i), 0x01000193);
  h = Math.imul(h ^ s.charCodeAt(n - 1), 0x01000193);
  // The low bits pick the slot: mix the high ones into them.
  h = Math.imul(h ^ (h >>> 16), 0x85ebca6b);
  return h ^ (h >>> 13);
}

/**
 * Collects programmes into one packed batch, storing each distinct channel key, title and
 * category once, as a rule (descriptions seldom repeat: looking them up would cost more than it
 * saves). A batch may hold a string twice: it reads the same.
 */
export class PackedBuilder {
  private times: number[] = [];
  private fields: number[] = [];
  private readonly strings: string[] = [''];
  /** Open addressing over `strings`: a string's index, 0 for a free slot. */
  private slots = new Int32Array(FIRST_SLOTS);
  private used = 0;
  /** Programmes come channel by channel: the last channel key is most often the next. */
  private lastChannel = '';
  private lastChannelAt = 0;

  get count(): number {
    return this.times.length / 2;
  }

  private ref(text: string | undefined): number {
    if (!text) return 0;
    const slots = this.slots;
    const mask = slots.length - 1;
    let i = sampleHash(text) & mask;
    for (let probe = 0; probe < MAX_PROBES; probe++, i = (i + 1) & mask) {
      const at = slots[i];
      if (at === 0) {
        const own = this.own(text);
        slots[i] = own;
        if (++this.used * 2 > slots.length) this.grow();
        return own;
      }
      if (this.strings[at] === text) return at;
    }
    return this.own(text);
  }

  private grow(): void {
    const old = this.slots;
    const slots = new Int32Array(old.length * 2);
    const mask = slots.length - 1;
    for (const at of old) {
      if (!at) continue;
      let i = sampleHash(this.strings[at]) & mask;
      while (slots[i]) i = (i + 1) & mask;
      slots[i] = at;
    }
    this.slots = slots;
  }

  private own(text: string | undefined): number {
    if (!text) return 0;
    this.strings.push(text);
    return this.strings.length - 1;
  }

  add(p: Program): void {
    this.times.push(p.startTime, p.endTime);
    let channel = this.lastChannelAt;
    if (p.channelId !== this.lastChannel) {
      channel = this.ref(p.channelId);
      this.lastChannel = p.channelId;
      this.lastChannelAt = channel;
    }
    this.fields.push(channel, this.ref(p.title), this.own(p.description), this.ref(p.category));
  }

  finish(): PackedPrograms {
    const ends = new Uint32Array(this.strings.length);
    let at = 0;
    for (let i = 0; i < this.strings.length; i++) ends[i] = at += this.strings[i].length;
    const packed: PackedPrograms = {
      count: this.count,
      times: Float64Array.from(this.times),
      fields: Uint32Array.from(this.fields),
      ends,
      text: wellFormed(this.strings.join('')),
    };
    this.times = [];
    this.fields = [];
    return packed;
  }
}

// Lone surrogates cannot survive UTF-8; replacing each by U+FFFD keeps every offset. Parsed
// guide text never holds one (it is decoded from UTF-8 and character references to surrogates
// are left as written).
function wellFormed(text: string): string {
  const t = text as string & { isWellFormed?: () => boolean; toWellFormed?: () => string };
  return typeof t.isWellFormed === 'function' && !t.isWellFormed() ? t.toWellFormed!() : text;
}

/**
 * The batch with its text as UTF-8 bytes (the form a cache part is read back in), or as it is
 * when the bytes do not add up. A helper hands its batches on in this form: bytes are
 * transferred, to the cutting worker and on to the page, where a text is copied at each hop, and
 * the cutting worker held every batch's copy until its collector ran (a few hundred MB over a
 * large guide). The cache part packs the same bytes.
 */
export function withUtf8Text(p: PackedPrograms): PackedPrograms {
  if (p.utf8) return p;
  const bytes = new TextEncoder().encode(p.text);
  const ends = utf8Ends(p.text, p.ends, bytes.length);
  return ends ? { ...p, text: '', utf8: { bytes, ends } } : p;
}

export function packPrograms(programs: Iterable<Program>): PackedPrograms {
  const builder = new PackedBuilder();
  for (const p of programs) builder.add(p);
  return builder.finish();
}

/** The buffers of a batch (each once: the views of a decoded batch share one), to transfer with it. */
export function packedTransfer(p: PackedPrograms): ArrayBuffer[] {
  const buffers = [p.times.buffer, p.fields.buffer, p.ends.buffer];
  if (p.utf8) buffers.push(p.utf8.bytes.buffer, p.utf8.ends.buffer);
  return [...new Set(buffers)] as ArrayBuffer[];
}

/** The channel keys a batch names (in first-use order). */
export function packedChannels(p: PackedPrograms): string[] {
  const seen = new Set<number>();
  const out: string[] = [];
  for (let i = 0; i < p.count; i++) {
    const s = p.fields[i * FIELDS];
    if (!seen.has(s)) {
      seen.add(s);
      out.push(tableString(p, s));
    }
  }
  return out;
}

/** A batch's table strings, each read on its first use and kept. */
export class TableStrings {
  private readonly strings: Array<string | undefined>;
  private table: PackedPrograms;
  private perString = false;

  constructor(packed: PackedPrograms) {
    this.table = packed;
    this.strings = new Array(packed.ends.length);
    this.strings[0] = '';
  }

  /** The batch, its text decoded whole once a programme of it has been built. */
  get packed(): PackedPrograms {
    return this.table;
  }

  /** String `index`, read by itself (a channel key as the batch is taken in). */
  get(index: number): string {
    let s = this.strings[index];
    if (s === undefined) s = this.strings[index] = tableString(this.table, index);
    return s;
  }

  /**
   * String `index` of a programme being built: the batch's text is decoded whole first. Strings
   * cut from a text are flat and compact, where one decoded from the UTF-8 form at a time cost
   * a view and a decode each, and a walk over a large guide built lists of 1.5 times the memory
   * in four times the time. Taking a batch in reads only its keys, and decodes nothing more.
   */
  built(index: number): string {
    if (this.table.utf8 && !this.perString) this.decode();
    return this.get(index);
  }

  private decode(): void {
    const t = this.table;
    const text = utf8Decoder.decode(t.utf8!.bytes);
    // Units that do not add up (a part not written by this code) are read a string at a time.
    if (text.length !== t.ends[t.ends.length - 1]) {
      this.perString = true;
      return;
    }
    const { utf8: _bytes, ...columns } = t;
    this.table = { ...columns, text };
  }
}

/**
 * Programme `i` of a batch. `channelId` is its channel's key: one string shared by every
 * programme of the channel.
 */
export function packedProgram(strings: TableStrings, i: number, channelId: string): Program {
  const { times, fields } = strings.packed;
  const f = i * FIELDS;
  const startTime = times[2 * i];
  const program: Program = {
    id: channelId + '-' + startTime,
    channelId,
    title: strings.built(fields[f + 1]),
    startTime,
    endTime: times[2 * i + 1],
  };
  const d = fields[f + 2];
  if (d) program.description = strings.built(d);
  const k = fields[f + 3];
  if (k) program.category = strings.built(k);
  return program;
}

/**
 * Adds the programmes of a batch to a map, a range at a time: grouped by channel in the order
 * of each channel's first programme, each list in batch order (the caller sorts).
 */
export class PackedReader {
  private readonly strings: TableStrings;
  private readonly lists: Array<Program[] | undefined>;
  next = 0;

  constructor(private readonly packed: PackedPrograms) {
    this.strings = new TableStrings(packed);
    this.lists = new Array(packed.ends.length);
  }

  get done(): boolean {
    return this.next >= this.packed.count;
  }

  /** Adds up to `max` more programmes to `into`. */
  addTo(into: ProgramMap, max = Infinity): void {
    const { fields, count } = this.packed;
    const lists = this.lists;
    const stop = Math.min(count, this.next + max);
    for (let i = this.next; i < stop; i++) {
      const c = fields[i * FIELDS];
      let list = lists[c];
      if (!list) {
        const key = this.strings.get(c);
        list = into.get(key);
        if (!list) into.set(key, (list = []));
        lists[c] = list;
      }
      // Every programme of a channel shares one key text.
      list.push(packedProgram(this.strings, i, list.length ? list[0].channelId : this.strings.get(c)));
    }
    this.next = stop;
  }
}

/** Every programme of a batch, in batch order. */
export function unpackPrograms(p: PackedPrograms): ProgramMap {
  const map: ProgramMap = new Map();
  new PackedReader(p).addTo(map);
  return map;
}

// ---------------------------------------------------------------- bytes, for the cache

/** Header, times, fields, string ends (UTF-16 units), then the text as UTF-8. */
const MAGIC = 0x56475031; // "VGP1"
/** The same with each string's end in bytes too, before the text: read without decoding it all. */
const MAGIC_BYTE_ENDS = 0x56475032; // "VGP2"
const HEADER_WORDS = 4;

/** A batch as one byte buffer, in the form with byte ends (the older form is only read). */
export function encodePacked(p: PackedPrograms): Uint8Array {
  const text = p.utf8?.bytes ?? new TextEncoder().encode(p.text);
  const byteEnds = p.utf8?.ends ?? utf8Ends(p.text, p.ends, text.length);
  const head = HEADER_WORDS * 4;
  const timesBytes = p.times.length * 8;
  const fieldsBytes = p.fields.length * 4;
  const endsBytes = p.ends.length * 4;
  const byteEndsBytes = byteEnds ? endsBytes : 0;
  const out = new Uint8Array(head + timesBytes + fieldsBytes + endsBytes + byteEndsBytes + text.length);
  const words = new Uint32Array(out.buffer, 0, HEADER_WORDS);
  words[0] = byteEnds ? MAGIC_BYTE_ENDS : MAGIC;
  words[1] = p.count;
  words[2] = p.ends.length;
  words[3] = text.length;
  let at = head;
  out.set(new Uint8Array(p.times.buffer, p.times.byteOffset, timesBytes), at);
  at += timesBytes;
  out.set(new Uint8Array(p.fields.buffer, p.fields.byteOffset, fieldsBytes), at);
  at += fieldsBytes;
  out.set(new Uint8Array(p.ends.buffer, p.ends.byteOffset, endsBytes), at);
  at += endsBytes;
  if (byteEnds) {
    out.set(new Uint8Array(byteEnds.buffer, byteEnds.byteOffset, byteEndsBytes), at);
    at += byteEndsBytes;
  }
  out.set(text, at);
  return out;
}

/**
 * The batch of encodePacked's bytes (either form), or null when the bytes are not one. Bytes
 * that fill their buffer become the batch's: leave them alone afterwards.
 */
export function decodePacked(bytes: Uint8Array): PackedPrograms | null {
  const head = HEADER_WORDS * 4;
  if (bytes.byteLength < head) return null;
  const [magic, count, strings, textBytes] = new Uint32Array(bytes.slice(0, head).buffer);
  if ((magic !== MAGIC && magic !== MAGIC_BYTE_ENDS) || strings < 1) return null;
  const endsAt = count * 16 + count * FIELDS * 4;
  const columnBytes = endsAt + strings * 4 * (magic === MAGIC_BYTE_ENDS ? 2 : 1);
  if (head + columnBytes + textBytes !== bytes.byteLength) return null;
  // Bytes that fill a buffer of their own (an inflated part) are kept as they are, the
  // columns and the text as views of them: copying them out cost more than the inflate, in
  // fresh pages faulted in. Any other bytes are copied, the columns into an aligned buffer of
  // their own and the text into another, so that a batch handed on carries nothing more.
  const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
  const columns = whole ? (bytes.buffer as ArrayBuffer) : bytes.slice(head, head + columnBytes).buffer;
  const at = whole ? head : 0;
  const packed: PackedPrograms = {
    count,
    times: new Float64Array(columns, at, count * 2),
    fields: new Uint32Array(columns, at + count * 16, count * FIELDS),
    ends: new Uint32Array(columns, at + endsAt, strings),
    text: '',
  };
  const textAt = head + columnBytes;
  const text = () => (whole ? bytes.subarray(textAt) : bytes.slice(textAt));
  if (magic === MAGIC_BYTE_ENDS) {
    const ends = new Uint32Array(columns, at + endsAt + strings * 4, strings);
    for (let i = 1; i < strings; i++) if (ends[i] < ends[i - 1]) return null;
    if (ends[0] !== 0 || ends[strings - 1] !== textBytes) return null;
    packed.utf8 = { bytes: text(), ends };
  } else if (packed.ends[strings - 1] === textBytes) {
    // As many bytes as characters: every character is ASCII (any other takes more bytes in
    // UTF-8 than units in UTF-16), so the byte ends are the string ends.
    packed.utf8 = { bytes: text(), ends: packed.ends };
  } else {
    packed.text = utf8Decoder.decode(bytes.subarray(textAt));
    if (packed.ends[strings - 1] !== packed.text.length) return null;
  }
  for (let i = 0; i < packed.fields.length; i++) if (packed.fields[i] >= strings) return null;
  return packed;
}
