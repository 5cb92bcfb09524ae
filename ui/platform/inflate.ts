// Raw deflate and gzip inflating, fed piece by piece: a table-driven loop over typed arrays that
// hands its output on in large pieces. In the guide load, where the inflating worker shares the
// machine with the parse, the platform's DecompressionStream cost that worker about twice the CPU
// time of this loop (bench/inflate-shell.bench.ts measures both ways side by side).
//
// Accepts and rejects what zlib does (the oracle of the tests): the same Huffman table checks,
// distances never before the start of the stream, and for gzip the header flags, the header CRC
// when flagged, and the CRC-32 and length of the data. A gzip stream reads as `gzip -d` reads
// it: member after member, with zero bytes after the last one taken as padding (servers and
// tools append both), and any other bytes after the data that start no member (a newline a
// script appended) read past with a warning, the data kept. After a raw stream's end any byte
// fails (a cache part is whole or not at all). Every loop is bounded by its input or
// its output: hostile bytes end in an InflateError, never in a hang or a read out of bounds.
import { joinBytes } from './bytes';
import { PageTurns } from './pageTurns';

export type InflateFormat = 'gzip' | 'deflate-raw';

/** Bytes that are not a valid stream of the format, or that end before it does. */
export class InflateError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'InflateError';
  }
}

/** The output would pass the byte limit given to the inflater. */
export class InflateLimitError extends InflateError {
  constructor(readonly limit: number) {
    super('inflated data is larger than ' + limit + ' bytes');
    this.name = 'InflateLimitError';
  }
}

export interface InflateOptions {
  /** Most output bytes allowed in all; beyond it `read` fails with InflateLimitError. */
  limit?: number;
  /** Size of the pieces `read` hands on (every piece but the last is at least this long). */
  pieceBytes?: number;
  /**
   * Working memory to inflate in instead of a fresh buffer, used when it holds at least
   * `Inflate.workingBytes(pieceBytes)`. Nothing else may use it until the inflater is done.
   */
  buffer?: Uint8Array;
  /**
   * Input that ends before the stream does is not a failure: what was inflated is handed on and
   * the inflater is `done`, with `truncated` set (a body cut off in transfer keeps what arrived).
   */
  keepTruncated?: boolean;
}

const WINDOW = 32_768;
const MAX_MATCH = 258;
/** Zero bytes after the end of the input: the decode loop may read this far ahead unchecked. */
const PAD = 16;
/** Queued input joined into one buffer at a time. */
const TAKE_BYTES = 1 << 20;
const LIT_ROOT = 10;
const DIST_ROOT = 8;

// prettier-ignore
const LENGTH_BASE = Uint16Array.of(3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258);
// prettier-ignore
const LENGTH_EXTRA = Uint8Array.of(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0);
// prettier-ignore
const DIST_BASE = Uint16Array.of(1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577);
// prettier-ignore
const DIST_EXTRA = Uint8Array.of(0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13);
// prettier-ignore
const CODE_LENGTH_ORDER = Uint8Array.of(16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15);

// ------------------------------------------------------------------ tables

/** Each 15-bit number with its bits in reverse order (Huffman codes are sent last bit first). */
const REVERSED = new Uint16Array(1 << 15);
for (let i = 1; i < REVERSED.length; i++) REVERSED[i] = (REVERSED[i >> 1] >> 1) | ((i & 1) << 14);

// A decoding table is indexed by the next `root` input bits. An entry is `symbol << 5 | bits`
// for a code of `bits` (1-15) bits; 0 for bits that start no code; or, for the codes longer than
// `root` that share those bits, `16 | offset << 9 | subBits << 5`: a sub-table at `offset`
// indexed by the next `subBits` bits, whose entries hold the bits left after the root's.
const count = new Uint16Array(16);
const nextCode = new Uint16Array(16);

/** Builds the table of the code lengths `lengths[from, from + n)`; throws when they make no usable code. */
function buildTable(
  lengths: Uint8Array,
  from: number,
  n: number,
  table: Int32Array,
  root: number,
  allowIncomplete: boolean,
  what: string,
): void {
  count.fill(0);
  for (let i = 0; i < n; i++) count[lengths[from + i]]++;
  count[0] = 0;
  let max = 15;
  while (max > 0 && count[max] === 0) max--;
  let left = 1;
  for (let len = 1; len <= 15; len++) {
    left = (left << 1) - count[len];
    if (left < 0) throw new InflateError('invalid ' + what + ' (over-subscribed)');
  }
  // Like zlib: an incomplete code is allowed only where it is a single one-bit code.
  if (max > 0 && left > 0 && !(allowIncomplete && max === 1)) {
    throw new InflateError('invalid ' + what + ' (incomplete)');
  }
  const rootSize = 1 << root;
  table.fill(0, 0, rootSize);
  if (max === 0) return;
  let code = 0;
  for (let len = 1; len <= 15; len++) {
    code = (code + count[len - 1]) << 1;
    nextCode[len] = code;
  }
  const subBits = max > root ? max - root : 0;
  const subSize = 1 << subBits;
  let nextSub = rootSize;
  for (let sym = 0; sym < n; sym++) {
    const len = lengths[from + sym];
    if (len === 0) continue;
    const reversed = REVERSED[nextCode[len]++] >>> (15 - len);
    if (len <= root) {
      const entry = (sym << 5) | len;
      for (let k = reversed; k < rootSize; k += 1 << len) table[k] = entry;
    } else {
      const prefix = reversed & (rootSize - 1);
      let link = table[prefix];
      if (!(link & 16)) {
        link = 16 | (nextSub << 9) | (subBits << 5);
        table[prefix] = link;
        nextSub += subSize;
      }
      const base = link >>> 9;
      const rest = len - root;
      const entry = (sym << 5) | rest;
      for (let k = reversed >>> root; k < subSize; k += 1 << rest) table[base + k] = entry;
    }
  }
}

/** Room for a table: the root and one sub-table per symbol at most. */
const tableSize = (root: number, symbols: number) => (1 << root) + symbols * (1 << (15 - root));

let fixedTables: { lit: Int32Array; dist: Int32Array } | null = null;

function fixed(): { lit: Int32Array; dist: Int32Array } {
  if (fixedTables) return fixedTables;
  const lengths = new Uint8Array(288 + 32);
  lengths.fill(8, 0, 144);
  lengths.fill(9, 144, 256);
  lengths.fill(7, 256, 280);
  lengths.fill(8, 280, 288);
  lengths.fill(5, 288, 320);
  const lit = new Int32Array(tableSize(LIT_ROOT, 288));
  const dist = new Int32Array(tableSize(DIST_ROOT, 32));
  buildTable(lengths, 0, 288, lit, LIT_ROOT, false, 'literal/length code');
  buildTable(lengths, 288, 32, dist, DIST_ROOT, false, 'distance code');
  return (fixedTables = { lit, dist });
}

// ------------------------------------------------------------------ CRC-32

/** CRC-32 tables for eight bytes at a time: table k at [k * 256, k * 256 + 256). */
const CRC = new Int32Array(8 * 256);
for (let n = 0; n < 256; n++) {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  CRC[n] = c;
}
for (let n = 0; n < 256; n++) {
  for (let k = 1; k < 8; k++) CRC[k * 256 + n] = (CRC[(k - 1) * 256 + n] >>> 8) ^ CRC[CRC[(k - 1) * 256 + n] & 0xff];
}

const LITTLE_ENDIAN = new Uint8Array(Uint32Array.of(1).buffer)[0] === 1;

/** The CRC-32 of `crc`'s bytes followed by bytes[from, to). */
export function crc32(bytes: Uint8Array, from = 0, to = bytes.length, crc = 0): number {
  let c = ~crc;
  let i = from;
  // Eight bytes a step, read as two 32-bit words where they lie aligned in memory (one load
  // each instead of four).
  const head = (4 - ((bytes.byteOffset + i) & 3)) & 3;
  if (LITTLE_ENDIAN && to - i >= 64 + head) {
    for (const e = i + head; i < e; i++) c = CRC[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    const steps = (to - i) >> 3;
    const words = new Int32Array(bytes.buffer, bytes.byteOffset + i, steps * 2);
    for (let w = 0; w < words.length; w += 2) {
      c ^= words[w];
      const hi = words[w + 1];
      c =
        CRC[1792 + (c & 0xff)] ^
        CRC[1536 + ((c >> 8) & 0xff)] ^
        CRC[1280 + ((c >> 16) & 0xff)] ^
        CRC[1024 + ((c >> 24) & 0xff)] ^
        CRC[768 + (hi & 0xff)] ^
        CRC[512 + ((hi >> 8) & 0xff)] ^
        CRC[256 + ((hi >> 16) & 0xff)] ^
        CRC[(hi >> 24) & 0xff];
    }
    i += steps * 8;
  }
  for (; i < to; i++) c = CRC[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// ------------------------------------------------------------------ the inflater

const enum State {
  /** A gzip member's header (byte by byte, see `headerStep`). */
  Header,
  /** The next block's header: its type, and a dynamic block's code tables. */
  Block,
  Stored,
  Codes,
  /** A gzip member's CRC-32 and length. */
  Trailer,
  /** A gzip member is over: another member, zero padding or the end may follow (see `run`). */
  MemberEnd,
  /** Zero bytes after the last gzip member: only more of them may follow. */
  Padding,
  /** Bytes after the last gzip member that start no member: read past, as `gzip -d` does. */
  Trailing,
  /** A raw stream's last block is over: nothing may follow. */
  Done,
}

const enum Run {
  /** A piece of output is ready. */
  Full,
  /** The input is used up. */
  Need,
}

// Header steps: the fixed ten bytes, then each optional field its flag announces.
const H_FIXED = 0;
const H_EXTRA_LEN = 1;
const H_EXTRA = 2;
const H_NAME = 3;
const H_COMMENT = 4;
const H_CRC = 5;
const H_DONE = 6;

const FRESERVED = 0xe0;
const FHCRC = 2;
const FEXTRA = 4;
const FNAME = 8;
const FCOMMENT = 16;

/**
 * A streaming inflater: `push` the input as it comes, `end` it, and `read` the output in pieces
 * until `done`. Fails (from `read`) with InflateError for bytes that are not a stream of the
 * format, that end early or that are followed by other bytes, and with InflateLimitError when
 * the output would pass the limit.
 */
export class Inflate {
  private readonly gzip: boolean;
  private readonly limit: number;
  private readonly pieceBytes: number;
  private state: State;
  private queue: Uint8Array[] = [];
  private queuedBytes = 0;
  private ended = false;
  private received = 0;
  private failed = false;
  private failure: unknown = null;
  private finished = false;
  private readonly keepTruncated: boolean;
  private cutOff = false;
  private trailing = false;

  // Input: inp[pos, inEnd) is unread, followed by PAD zero bytes.
  private inp = new Uint8Array(PAD);
  private pos = 0;
  private inEnd = 0;
  /** Input bits read but not yet used, lowest first; `bc` of them. */
  private bb = 0;
  private bc = 0;

  // Output: out[emitted, op) is the piece in the making; the WINDOW bytes before it stay for
  // back-references. A piece is handed on once it reaches `stop`.
  private out: Uint8Array;
  private op = 0;
  private emitted = 0;
  private stop: number;
  private total = 0;
  /** Where the stream began, in `out`'s coordinates (back-references never reach before it). */
  private start = 0;
  private crc = 0;
  private crcAt = 0;

  // The block being decoded.
  private last = false;
  private storedLeft = 0;
  private lit: Int32Array;
  private dist: Int32Array;
  private dynLit: Int32Array | null = null;
  private dynDist: Int32Array | null = null;
  private lengths: Uint8Array | null = null;
  private codeTable: Int32Array | null = null;
  private all: Uint8Array | null = null;

  // The gzip header being read.
  private header = H_FIXED;
  private headerFlags = 0;
  private headerLeft = 0;
  private headerAt = 0;
  private headerCrc = 0;

  constructor(format: InflateFormat, options: InflateOptions = {}) {
    this.gzip = format === 'gzip';
    this.limit = options.limit ?? Infinity;
    this.keepTruncated = options.keepTruncated ?? false;
    this.pieceBytes = Math.max(1, Math.floor(options.pieceBytes ?? 1 << 20));
    const size = Inflate.workingBytes(this.pieceBytes);
    this.out = options.buffer && options.buffer.length >= size ? options.buffer : new Uint8Array(size);
    this.stop = this.pieceBytes;
    this.state = this.gzip ? State.Header : State.Block;
    const tables = fixed();
    this.lit = tables.lit;
    this.dist = tables.dist;
  }

  /** Bytes of working memory an inflater of pieces of `pieceBytes` uses. */
  static workingBytes(pieceBytes: number): number {
    return WINDOW + pieceBytes + MAX_MATCH;
  }

  /** Whether the whole stream has been inflated and handed on (false after a failure). */
  get done(): boolean {
    return this.finished && !this.failed;
  }

  /** Whether bytes that start no gzip member followed the data (and were read past). */
  get trailingBytes(): boolean {
    return this.trailing;
  }

  /** Whether the input ended before the stream did (only with `keepTruncated`). */
  get truncated(): boolean {
    return this.cutOff;
  }

  /** More input. The inflater keeps `bytes` until it has read them: do not change them. */
  push(bytes: Uint8Array): void {
    if (this.ended) throw new Error('input pushed after its end');
    if (bytes.byteLength === 0) return;
    this.queue.push(bytes);
    this.queuedBytes += bytes.byteLength;
    this.received += bytes.byteLength;
  }

  /** No more input. */
  end(): void {
    this.ended = true;
  }

  /**
   * Inflates what it has until a piece is ready: the piece (a buffer of its own), or null when
   * the input pushed so far is used up or the stream is over (`done`).
   */
  read(): Uint8Array | null {
    if (this.failed) throw this.failure;
    if (this.finished) return null;
    try {
      for (;;) {
        if (this.run() === Run.Full) return this.emit();
        if (this.queuedBytes > 0) {
          this.takeInput();
          continue;
        }
        if (!this.ended) return null;
        const over =
          this.state === State.MemberEnd ||
          this.state === State.Padding ||
          this.state === State.Trailing ||
          this.state === State.Done;
        if (!over && (this.received === 0 || !this.keepTruncated)) {
          throw new InflateError(this.received === 0 ? 'no data' : 'unexpected end of data');
        }
        this.cutOff = !over;
        this.finished = true;
        return this.op > this.emitted ? this.emit() : null;
      }
    } catch (err) {
      // Only the checks above and in the decoder raise InflateError; anything else is a fault
      // of this code and goes on as it is, never dressed up as a bad stream.
      this.failed = true;
      this.failure = err;
      this.finished = true;
      throw err;
    }
  }

  /**
   * Joins what is left of the input with the next queued pieces, about TAKE_BYTES of them (all
   * at once would hold a second copy of a long queue), padded with zeros.
   */
  private takeInput(): void {
    // Whole bytes still in the bit buffer go back to the input, so that it holds at most the
    // rest of one byte across the change.
    const back = this.bc >>> 3;
    this.pos -= back;
    this.bc -= back << 3;
    this.bb &= (1 << this.bc) - 1;
    const rest = this.inEnd - this.pos;
    let count = 0;
    let taken = 0;
    while (count < this.queue.length && (count === 0 || taken + this.queue[count].byteLength <= TAKE_BYTES)) {
      taken += this.queue[count++].byteLength;
    }
    const inp = new Uint8Array(rest + taken + PAD);
    inp.set(this.inp.subarray(this.pos, this.inEnd));
    let at = rest;
    for (const piece of this.queue.splice(0, count)) {
      inp.set(piece, at);
      at += piece.byteLength;
    }
    this.queuedBytes -= taken;
    this.inp = inp;
    this.pos = 0;
    this.inEnd = at;
  }

  private emit(): Uint8Array {
    const { out, op } = this;
    if (this.gzip) {
      this.crc = crc32(out, this.crcAt, op, this.crc);
      this.crcAt = op;
    }
    const size = op - this.emitted;
    if (this.total + size > this.limit) throw new InflateLimitError(this.limit);
    this.total += size;
    const piece = out.slice(this.emitted, op);
    if (op + this.pieceBytes + MAX_MATCH > out.length) {
      // op > WINDOW here, as the buffer is WINDOW + pieceBytes + MAX_MATCH long.
      out.copyWithin(0, op - WINDOW, op);
      const moved = op - WINDOW;
      this.op = WINDOW;
      this.start -= moved;
      this.crcAt -= moved;
    }
    this.emitted = this.op;
    this.stop = this.op + this.pieceBytes;
    return piece;
  }

  /** Decodes until a piece is full or the input runs out. */
  private run(): Run {
    for (;;) {
      switch (this.state) {
        case State.Header:
          if (!this.headerStep()) return Run.Need;
          break;
        case State.Block:
          if (!this.blockHeader()) return Run.Need;
          break;
        case State.Stored: {
          if (this.op >= this.stop) return Run.Full;
          const n = Math.min(this.storedLeft, this.inEnd - this.pos, this.stop - this.op);
          if (n > 0) {
            this.out.set(this.inp.subarray(this.pos, this.pos + n), this.op);
            this.op += n;
            this.pos += n;
            this.storedLeft -= n;
          }
          if (this.storedLeft === 0) this.blockEnd();
          else if (this.pos === this.inEnd) return Run.Need;
          break;
        }
        case State.Codes: {
          const r = this.codes();
          if (r !== null) return r;
          break;
        }
        case State.Trailer:
          if (!this.trailer()) return Run.Need;
          break;
        case State.MemberEnd: {
          this.alignToByte();
          const { inp, pos } = this;
          if (pos === this.inEnd) return Run.Need;
          // A member starts with 1f 8b; a lone 1f at the very end is one cut off.
          if (inp[pos] === 0x1f && pos + 1 === this.inEnd && !this.ended) return Run.Need;
          if (inp[pos] === 0x1f && (pos + 1 === this.inEnd || inp[pos + 1] === 0x8b)) this.nextMember();
          else if (inp[pos] === 0) this.state = State.Padding;
          else this.trailingData();
          break;
        }
        case State.Padding: {
          const { inp, inEnd } = this;
          let pos = this.pos;
          while (pos < inEnd && inp[pos] === 0) pos++;
          this.pos = pos;
          if (pos < inEnd) this.trailingData();
          return Run.Need;
        }
        case State.Trailing:
          this.pos = this.inEnd;
          return Run.Need;
        case State.Done:
          this.alignToByte();
          if (this.pos < this.inEnd) throw new InflateError('unexpected data after the end of the stream');
          return Run.Need;
      }
    }
  }

  /** The gzip data is over; what follows is not a member and is read past, said once. */
  private trailingData(): void {
    this.state = State.Trailing;
    this.trailing = true;
    console.warn('[Inflate] Ignoring bytes after the end of the gzip data');
  }

  /** Another gzip member follows: a stream of its own, whose references never reach before it. */
  private nextMember(): void {
    this.state = State.Header;
    this.header = H_FIXED;
    this.headerAt = 0;
    this.headerFlags = 0;
    this.headerCrc = 0;
    this.crc = 0;
    this.crcAt = this.op;
    this.start = this.op;
    this.last = false;
  }

  private blockEnd(): void {
    this.state = this.last ? (this.gzip ? State.Trailer : State.Done) : State.Block;
  }

  /** Drops the bits left of the current byte and hands whole buffered bytes back to the input. */
  private alignToByte(): void {
    const back = this.bc >>> 3;
    this.pos -= back;
    this.bb = 0;
    this.bc = 0;
  }

  /** Bits that were read past the end of the input (zeros of the padding). */
  private overrun(pos: number, bc: number): boolean {
    return pos > this.inEnd && (pos - this.inEnd) << 3 > bc;
  }

  /** Steps through the gzip header as far as the input goes; true once it is read. */
  private headerStep(): boolean {
    const inp = this.inp;
    const end = this.inEnd;
    let pos = this.pos;
    let crc = this.headerCrc;
    const from = pos;
    let step = this.header;
    // The header bytes up to its check count towards it, not the two check bytes themselves.
    let counting = step !== H_CRC;
    try {
      while (step !== H_DONE) {
        if (step === H_FIXED) {
          for (; this.headerAt < 10 && pos < end; this.headerAt++, pos++) {
            const b = inp[pos];
            const at = this.headerAt;
            if ((at === 0 && b !== 0x1f) || (at === 1 && b !== 0x8b)) throw new InflateError('incorrect header check');
            if (at === 2 && b !== 8) throw new InflateError('unknown compression method');
            if (at === 3) {
              if (b & FRESERVED) throw new InflateError('unknown header flags set');
              this.headerFlags = b;
            }
          }
          if (this.headerAt < 10) return false;
          this.headerAt = 0;
          step = H_EXTRA_LEN;
        } else if (step === H_EXTRA_LEN) {
          if (!(this.headerFlags & FEXTRA)) {
            step = H_NAME;
            continue;
          }
          for (; this.headerAt < 2 && pos < end; this.headerAt++, pos++) {
            this.headerLeft = this.headerAt === 0 ? inp[pos] : this.headerLeft | (inp[pos] << 8);
          }
          if (this.headerAt < 2) return false;
          this.headerAt = 0;
          step = H_EXTRA;
        } else if (step === H_EXTRA) {
          const n = Math.min(this.headerLeft, end - pos);
          pos += n;
          this.headerLeft -= n;
          if (this.headerLeft > 0) return false;
          step = H_NAME;
        } else if (step === H_NAME || step === H_COMMENT) {
          const flag = step === H_NAME ? FNAME : FCOMMENT;
          if (this.headerFlags & flag) {
            while (pos < end && inp[pos] !== 0) pos++;
            if (pos === end) return false;
            pos++;
          }
          step = step === H_NAME ? H_COMMENT : H_CRC;
        } else {
          if (!(this.headerFlags & FHCRC)) {
            step = H_DONE;
            continue;
          }
          if (counting) {
            crc = crc32(inp, from, pos, crc);
            counting = false;
          }
          // The two check bytes are not part of what they check.
          for (; this.headerAt < 2 && pos < end; this.headerAt++, pos++) {
            this.headerLeft = this.headerAt === 0 ? inp[pos] : this.headerLeft | (inp[pos] << 8);
          }
          if (this.headerAt < 2) return false;
          if (this.headerLeft !== (crc & 0xffff)) throw new InflateError('header crc mismatch');
          step = H_DONE;
        }
      }
      this.state = State.Block;
      return true;
    } finally {
      this.headerCrc = counting ? crc32(inp, from, pos, crc) : crc;
      this.header = step;
      this.pos = pos;
    }
  }

  /** Reads a block's header (and a dynamic block's tables) whole, or nothing: true once read. */
  private blockHeader(): boolean {
    const r = new BitReader(this.inp, this.pos, this.bb, this.bc);
    try {
      const last = r.bits(1);
      const type = r.bits(2);
      if (type === 0) {
        // Stored: from the next byte, LEN and its complement.
        r.pos -= r.bc >>> 3;
        r.bb = 0;
        r.bc = 0;
        const { inp, pos } = r;
        if (this.inEnd - pos < 4) return false;
        const len = inp[pos] | (inp[pos + 1] << 8);
        const nlen = inp[pos + 2] | (inp[pos + 3] << 8);
        if ((len ^ 0xffff) !== nlen) throw new InflateError('invalid stored block lengths');
        r.pos += 4;
        this.storedLeft = len;
        this.state = State.Stored;
      } else if (type === 1) {
        const tables = fixed();
        this.lit = tables.lit;
        this.dist = tables.dist;
        this.state = State.Codes;
      } else if (type === 2) {
        this.dynamicTables(r);
        this.state = State.Codes;
      } else {
        throw new InflateError('invalid block type');
      }
      // Nothing of a header cut off by the end of the input is kept: it is read again whole.
      if (this.overrun(r.pos, r.bc)) {
        this.state = State.Block;
        return false;
      }
      this.last = last === 1;
      this.pos = r.pos;
      this.bb = r.bb;
      this.bc = r.bc;
      return true;
    } catch (err) {
      // Garbage read from past the end is no error yet: more input may come.
      if (this.overrun(r.pos, r.bc)) return false;
      throw err;
    }
  }

  private dynamicTables(r: BitReader): void {
    const nlen = r.bits(5) + 257;
    const ndist = r.bits(5) + 1;
    const ncode = r.bits(4) + 4;
    if (nlen > 286 || ndist > 30) throw new InflateError('too many length or distance symbols');
    const lengths = (this.lengths ??= new Uint8Array(19));
    lengths.fill(0);
    for (let i = 0; i < ncode; i++) lengths[CODE_LENGTH_ORDER[i]] = r.bits(3);
    const codeTable = (this.codeTable ??= new Int32Array(1 << 7));
    buildTable(lengths, 0, 19, codeTable, 7, false, 'code lengths set');
    const total = nlen + ndist;
    const all = (this.all ??= new Uint8Array(286 + 30));
    for (let i = 0; i < total;) {
      // Code length codes are at most 7 bits: the 7-bit table holds each whole.
      const entry = codeTable[r.peek(7)];
      if (entry === 0) throw new InflateError('invalid code lengths set');
      r.drop(entry & 15);
      const sym = entry >>> 5;
      if (sym < 16) {
        all[i++] = sym;
        continue;
      }
      let repeat: number;
      let value = 0;
      if (sym === 16) {
        if (i === 0) throw new InflateError('invalid bit length repeat');
        value = all[i - 1];
        repeat = 3 + r.bits(2);
      } else if (sym === 17) repeat = 3 + r.bits(3);
      else repeat = 11 + r.bits(7);
      if (i + repeat > total) throw new InflateError('invalid bit length repeat');
      all.fill(value, i, i + repeat);
      i += repeat;
    }
    if (all[256] === 0) throw new InflateError('invalid code -- missing end-of-block');
    const lit = (this.dynLit ??= new Int32Array(tableSize(LIT_ROOT, 288)));
    const dist = (this.dynDist ??= new Int32Array(tableSize(DIST_ROOT, 32)));
    buildTable(all, 0, nlen, lit, LIT_ROOT, true, 'literal/lengths set');
    buildTable(all, nlen, ndist, dist, DIST_ROOT, true, 'distances set');
    this.lit = lit;
    this.dist = dist;
  }

  /** Reads a gzip member's CRC-32 and length and checks them; true once read. */
  private trailer(): boolean {
    this.alignToByte();
    const { inp, pos } = this;
    if (this.inEnd - pos < 8) return false;
    const crc = (inp[pos] | (inp[pos + 1] << 8) | (inp[pos + 2] << 16) | (inp[pos + 3] << 24)) >>> 0;
    const size = (inp[pos + 4] | (inp[pos + 5] << 8) | (inp[pos + 6] << 16) | (inp[pos + 7] << 24)) >>> 0;
    this.crc = crc32(this.out, this.crcAt, this.op, this.crc);
    this.crcAt = this.op;
    if (crc !== this.crc) throw new InflateError('incorrect data check');
    if (size !== (this.op - this.start) >>> 0) throw new InflateError('incorrect length check');
    this.pos = pos + 8;
    this.state = State.MemberEnd;
    return true;
  }

  /**
   * The decode loop of a Huffman-coded block: until its end (null), a full piece or the end of
   * the input. Every symbol is read whole or not at all: one cut off by the end of the input is
   * read again once more input is there.
   */
  private codes(): Run | null {
    const inp = this.inp;
    const out = this.out;
    const lit = this.lit;
    const dist = this.dist;
    const end = this.inEnd;
    const stop = this.stop;
    const start = this.start;
    let pos = this.pos;
    let bb = this.bb;
    let bc = this.bc;
    let op = this.op;
    let result: Run | null = Run.Need;
    // The bit buffer never reaches 2^31 (at most 31 bits): signed shifts keep every value here a
    // 32-bit integer to the engine, where unsigned ones may turn it to a double.
    for (;;) {
      if (op >= stop) {
        result = Run.Full;
        break;
      }
      const sPos = pos;
      const sBb = bb;
      const sBc = bc;
      while (bc < 24) {
        bb |= inp[pos++] << bc;
        bc += 8;
      }
      let entry = lit[bb & 1023];
      if (entry & 16) {
        bb >>= LIT_ROOT;
        bc -= LIT_ROOT;
        entry = lit[(entry >> 9) + (bb & ((1 << ((entry >> 5) & 15)) - 1))];
      }
      let n = entry & 15;
      bb >>= n;
      bc -= n;
      const sym = entry >> 5;
      if (sym < 256 && n !== 0) {
        if (pos > end && (pos - end) << 3 > bc) {
          pos = sPos;
          bb = sBb;
          bc = sBc;
          break;
        }
        out[op++] = sym;
        continue;
      }
      if (n === 0 || sym > 285) {
        if (pos > end && (pos - end) << 3 > bc) {
          pos = sPos;
          bb = sBb;
          bc = sBc;
          break;
        }
        this.save(pos, bb, bc, op);
        throw new InflateError('invalid literal/length code');
      }
      if (sym === 256) {
        if (pos > end && (pos - end) << 3 > bc) {
          pos = sPos;
          bb = sBb;
          bc = sBc;
          break;
        }
        result = null;
        break;
      }
      // A length (at most 5 extra bits, within the 24 read), then a distance.
      const li = sym - 257;
      n = LENGTH_EXTRA[li];
      const len = LENGTH_BASE[li] + (bb & ((1 << n) - 1));
      bb >>= n;
      bc -= n;
      while (bc < 15) {
        bb |= inp[pos++] << bc;
        bc += 8;
      }
      entry = dist[bb & 255];
      if (entry & 16) {
        bb >>= DIST_ROOT;
        bc -= DIST_ROOT;
        entry = dist[(entry >> 9) + (bb & ((1 << ((entry >> 5) & 15)) - 1))];
      }
      n = entry & 15;
      bb >>= n;
      bc -= n;
      const dsym = entry >> 5;
      if (n === 0 || dsym > 29) {
        if (pos > end && (pos - end) << 3 > bc) {
          pos = sPos;
          bb = sBb;
          bc = sBc;
          break;
        }
        this.save(pos, bb, bc, op);
        throw new InflateError('invalid distance code');
      }
      n = DIST_EXTRA[dsym];
      while (bc < n) {
        bb |= inp[pos++] << bc;
        bc += 8;
      }
      const d = DIST_BASE[dsym] + (bb & ((1 << n) - 1));
      bb >>= n;
      bc -= n;
      if (pos > end && (pos - end) << 3 > bc) {
        pos = sPos;
        bb = sBb;
        bc = sBc;
        break;
      }
      if (d > op - start) {
        this.save(pos, bb, bc, op);
        throw new InflateError('invalid distance too far back');
      }
      let from = op - d;
      const to = op + len;
      if (d >= len && len > 32) {
        out.copyWithin(op, from, from + len);
        op = to;
      } else {
        while (op < to) out[op++] = out[from++];
      }
    }
    this.save(pos, bb, bc, op);
    if (result === null) this.blockEnd();
    return result;
  }

  private save(pos: number, bb: number, bc: number, op: number): void {
    this.pos = pos;
    this.bb = bb;
    this.bc = bc;
    this.op = op;
  }
}

/** Bits of the input for the block headers, read on a copy of the inflater's state. */
class BitReader {
  constructor(
    readonly inp: Uint8Array,
    public pos: number,
    public bb: number,
    public bc: number,
  ) {}

  peek(n: number): number {
    while (this.bc < n) {
      // Past the input and its padding come zeros: the caller sees the overrun afterwards.
      if (this.pos < this.inp.length) this.bb |= this.inp[this.pos] << this.bc;
      this.pos++;
      this.bc += 8;
    }
    return this.bb & ((1 << n) - 1);
  }

  drop(n: number): void {
    this.bb >>>= n;
    this.bc -= n;
  }

  bits(n: number): number {
    const v = this.peek(n);
    this.drop(n);
    return v;
  }
}

/** Most bytes of a whole-body inflate's pieces. */
const WHOLE_PIECE_BYTES = 4 << 20;

/**
 * The working memory of the last whole-body inflate on this thread, for the next one. A worker
 * that inflates cache parts one after another otherwise had every part's inflate fault in fresh
 * pages, and the page faults and copies of several such workers at once cost them more than
 * the inflate itself. Taken while an inflate runs, so two never share it.
 */
let spare: Uint8Array | null = null;

/**
 * The pieces of `bytes` inflated whole, in the working memory kept from the last such inflate
 * (kept again for the next once the pieces are all read or the inflate fails).
 */
function* wholePieces(
  bytes: Uint8Array,
  format: InflateFormat,
  limit: number,
  keepTruncated = false,
): Generator<Uint8Array> {
  const least = Inflate.workingBytes(Math.min(WHOLE_PIECE_BYTES, Math.max(1 << 16, bytes.length * 8)));
  const buffer = spare && spare.length >= least ? spare : new Uint8Array(least);
  spare = null;
  try {
    const pieceBytes = buffer.length - Inflate.workingBytes(0);
    const inflater = new Inflate(format, { limit, pieceBytes, buffer, keepTruncated });
    inflater.push(bytes);
    inflater.end();
    for (let piece = inflater.read(); piece; piece = inflater.read()) yield piece;
  } finally {
    spare = buffer;
  }
}

/** The whole of `bytes` inflated; throws InflateError (InflateLimitError past `limit` bytes). */
export function inflateBytes(bytes: Uint8Array, format: InflateFormat, limit = Infinity): Uint8Array {
  const pieces: Uint8Array[] = [];
  let total = 0;
  for (const piece of wholePieces(bytes, format, limit)) {
    pieces.push(piece);
    total += piece.length;
  }
  return joinBytes(pieces, total);
}

/**
 * inflateBytes that gives the thread back for a task every `sliceMs`; with `keepTruncated`, bytes
 * that end before the stream does give what they hold (see InflateOptions).
 */
export async function inflateBytesInSlices(
  bytes: Uint8Array,
  format: InflateFormat,
  limit: number,
  sliceMs: number,
  keepTruncated = false,
): Promise<Uint8Array> {
  const pieces: Uint8Array[] = [];
  let total = 0;
  const turns = new PageTurns(sliceMs);
  for (const piece of wholePieces(bytes, format, limit, keepTruncated)) {
    pieces.push(piece);
    total += piece.length;
    await turns.between();
  }
  return joinBytes(pieces, total);
}
