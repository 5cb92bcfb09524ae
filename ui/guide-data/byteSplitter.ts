// Cuts programme elements out of the raw UTF-8 bytes of a guide, so the cutting thread never
// decodes the document: every byte it looks for ('<', '>', quotes, tag names) is ASCII, and
// no byte of a multi-byte UTF-8 sequence is ever ASCII. Only
// `programme` elements that are direct children of the top-level `tv` element are kept,
// everything else is skipped with its nesting tracked.
//
// Guides come from tools we do not control: a programme with a stray '<', an unclosed comment,
// CDATA section, instruction or child costs only itself. A programme ends at its first
// '</programme>' outside comments, CDATA and instructions, whatever its children; one that has
// none before the next '<programme' (or '</tv') is dropped, and the cut goes on from there.
// Waiting for bytes that may never close something is bounded too: the search for an end
// starts again only once the bytes it looked at have doubled, and past MAX_PENDING_BYTES the
// unfinished part is dropped and the cut resumes at the next '<programme'. So the cut stays
// linear in the document and every well-formed programme after a bad one is handed on.
import { joinBytes } from '../platform/bytes';

/** Element nesting depth beyond which the parse fails (the cutter and the element parser alike). */
export const MAX_NESTED_TAGS = 100;

/**
 * Bytes held for one unfinished tag, comment, DOCTYPE or programme before it counts as
 * malformed: far above any real one (a DOCTYPE holds at most about 1 MB of declarations).
 */
export const MAX_PENDING_BYTES = 8 << 20;

const NESTING_ERROR = 'Maximum nested tags exceeded';
const LT = 60;
const GT = 62;
const SLASH = 47;

const ascii = (text: string): Uint8Array => Uint8Array.from(text, (c) => c.charCodeAt(0));
const PROGRAMME = ascii('<programme');
const PROGRAMME_END = ascii('</programme');
const TV = ascii('<tv');
const TV_END = ascii('</tv');
const COMMENT = ascii('<!--');
const COMMENT_END = ascii('-->');
const CDATA = ascii('<![CDATA[');
const CDATA_END = ascii(']]>');
const DOCTYPE = ascii('<!DOCTYPE');
const PI_END = ascii('?>');
const ENTITY = ascii('<!ENTITY');

function startsWith(buf: Uint8Array, at: number, word: Uint8Array): boolean {
  if (at + word.length > buf.length) return false;
  for (let i = 0; i < word.length; i++) if (buf[at + i] !== word[i]) return false;
  return true;
}

/** Index of `word` in buf[from, to), or -1. */
function find(buf: Uint8Array, word: Uint8Array, from: number, to = buf.length): number {
  const first = word[0];
  const last = to - word.length;
  for (let at = buf.indexOf(first, from); at >= 0 && at <= last; at = buf.indexOf(first, at + 1)) {
    if (startsWith(buf, at, word)) return at;
  }
  return -1;
}

function isNameEnd(code: number | undefined): boolean {
  return code === undefined || code === 32 || code === 9 || code === 10 || code === 13 || code === GT || code === SLASH;
}

function isSpace(code: number): boolean {
  return code === 32 || code === 9 || code === 10 || code === 13;
}

/** A tag is broken where a '<' comes before its '>': a '<' never stands inside a tag. */
const BROKEN = -2;

/**
 * Index of the '>' that ends the tag opened at `lt` (quotes respected), -1 when the bytes end
 * first, or BROKEN - k when a '<' at k comes first.
 */
function findTagEnd(buf: Uint8Array, lt: number): number {
  let quote = 0;
  for (let i = lt + 1; i < buf.length; i++) {
    const c = buf[i];
    if (c === LT) return BROKEN - i;
    if (quote) {
      if (c === quote) quote = 0;
    } else if (c === GT) return i;
    else if (c === 34 || c === 39) quote = c;
  }
  return -1;
}

function findDoctypeEnd(buf: Uint8Array, lt: number): number {
  let quote = 0;
  let brackets = 0;
  for (let i = lt + 2; i < buf.length; i++) {
    const c = buf[i];
    if (quote) {
      if (c === quote) quote = 0;
    } else if (c === 34 || c === 39) quote = c;
    else if (c === 91) brackets++;
    else if (c === 93) brackets--;
    else if (c === GT && brackets <= 0) return i + 1;
  }
  return -1;
}

function skipSpecial(buf: Uint8Array, lt: number): number {
  const c1 = buf[lt + 1];
  if (c1 === 33 /* ! */) {
    if (startsWith(buf, lt, COMMENT)) {
      const k = find(buf, COMMENT_END, lt + 4);
      return k < 0 ? -1 : k + 3;
    }
    if (startsWith(buf, lt, CDATA)) {
      const k = find(buf, CDATA_END, lt + 9);
      return k < 0 ? -1 : k + 3;
    }
    if (buf.length - lt < 9) return -1;
    if (startsWith(buf, lt, DOCTYPE)) return findDoctypeEnd(buf, lt);
    const k = buf.indexOf(GT, lt);
    return k < 0 ? -1 : k + 1;
  }
  if (c1 === 63 /* ? */) {
    const k = find(buf, PI_END, lt + 2);
    return k < 0 ? -1 : k + 2;
  }
  return 0;
}

/**
 * A batch handed on: the bytes of whole programme elements (nothing else between them but
 * white space), and the document's DOCTYPE text when it declares entities.
 */
const batchDecoder = new TextDecoder('utf-8');

/** A batch of programme element bytes as the document the batch reader parses. */
export function batchDocument(bytes: Uint8Array, prelude: string): string {
  return prelude + '<tv>' + batchDecoder.decode(bytes) + '</tv>';
}

export type ByteBatchHandler = (bytes: Uint8Array, prelude: string) => void;

/** elementEnd: the bytes end before the element's end or the next programme. */
const INCOMPLETE = -1;
/** elementEnd: the element is malformed; the cut goes on at `resumeAt`. */
const MALFORMED = -3;

/**
 * Index of the next start tag named by `word` ('<programme', '<tv') in buf[from, to), -1 when
 * there is none, or -2 when the bytes end inside its name.
 */
function findStart(buf: Uint8Array, word: Uint8Array, from: number, to = buf.length): number {
  for (let at = find(buf, word, from, to); at >= 0; at = find(buf, word, at + 1, to)) {
    if (at + word.length >= buf.length) return -2;
    if (isNameEnd(buf[at + word.length])) return at;
  }
  return -1;
}

/** Index of the '>' ending an end tag whose name ends at `from` (white space only before it), -1 when the bytes end, -2 when something else comes. */
function endTagClose(buf: Uint8Array, from: number): number {
  for (let i = from; i < buf.length; i++) {
    const c = buf[i];
    if (c === GT) return i;
    if (!isSpace(c)) return -2;
  }
  return -1;
}

export class ProgrammeByteSplitter {
  private buf: Uint8Array = new Uint8Array(0);
  private pos = 0;
  private depth = 0;
  private sawTv = false;
  private inTv = false;
  private started = false;
  /** Bytes are dropped up to the next '<programme' (before the document's tv: up to '<tv'). */
  private resyncing = false;
  /** Where the cut goes on after a malformed programme. */
  private resumeAt = 0;
  /**
   * Pieces not looked at yet: while the search for an unfinished end waits for the bytes held
   * to reach `retryAt`, pieces queue here instead of being joined and searched again each time.
   */
  private waiting: Uint8Array[] = [];
  private waitingBytes = 0;
  private retryAt = 0;
  private ranges: number[] = [];
  /**
   * Kept elements of earlier pieces, copied out of them: a batch grows to its limit whatever
   * the size of the pieces (a small batch costs each helper and each cache part a round).
   */
  private carried: Uint8Array[] = [];
  private batchBytes = 0;
  prelude = '';

  constructor(
    private readonly onBatch: ByteBatchHandler,
    private readonly batchLimit = 1 << 18,
  ) {}

  push(piece: Uint8Array): void {
    if (!this.started && piece.length) {
      this.started = true;
      if (piece.length >= 3 && piece[0] === 0xef && piece[1] === 0xbb && piece[2] === 0xbf) piece = piece.subarray(3);
    }
    this.waiting.push(piece);
    this.waitingBytes += piece.length;
    if (this.buf.length - this.pos + this.waitingBytes < this.retryAt) return;
    this.take();
    this.scan(false);
    // Kept ranges point into this buffer: copy them out before it is replaced.
    if (this.ranges.length) {
      this.carried.push(this.gather());
      this.ranges = [];
    }
  }

  end(): void {
    this.take();
    this.scan(true);
    this.flush();
    this.buf = new Uint8Array(0);
    this.pos = 0;
  }

  /** The bytes held and the pieces waiting, as the buffer to cut. */
  private take(): void {
    const held = this.buf.length - this.pos;
    const pieces = held > 0 ? [this.buf.subarray(this.pos), ...this.waiting] : this.waiting;
    this.buf = joinBytes(pieces, held + this.waitingBytes);
    this.pos = 0;
    this.waiting = [];
    this.waitingBytes = 0;
    this.retryAt = 0;
  }

  private keep(start: number, end: number): void {
    const r = this.ranges;
    const n = r.length;
    let joinable = n > 0;
    if (joinable) {
      for (let i = r[n - 1]; i < start; i++) {
        if (!isSpace(this.buf[i])) {
          joinable = false;
          break;
        }
      }
    }
    if (joinable) r[n - 1] = end;
    else r.push(start, end);
    this.batchBytes += end - start;
    if (this.batchBytes >= this.batchLimit) this.flush();
  }

  /** The kept ranges of the current buffer, copied into one array. */
  private gather(): Uint8Array {
    const r = this.ranges;
    let total = 0;
    for (let i = 0; i < r.length; i += 2) total += r[i + 1] - r[i];
    const out = new Uint8Array(total);
    let at = 0;
    for (let i = 0; i < r.length; i += 2) {
      out.set(this.buf.subarray(r[i], r[i + 1]), at);
      at += r[i + 1] - r[i];
    }
    return out;
  }

  private flush(): void {
    if (this.ranges.length) {
      this.carried.push(this.gather());
      this.ranges = [];
    }
    const pieces = this.carried;
    if (pieces.length === 0) return;
    let total = 0;
    for (const p of pieces) total += p.byteLength;
    const out = joinBytes(pieces, total);
    this.carried = [];
    this.batchBytes = 0;
    this.onBatch(out, this.prelude);
  }

  /**
   * Whether to wait for more bytes for what starts at `at`: then the search is tried again once
   * the bytes held have doubled. Otherwise (the last piece is in, or too much is held) it is
   * malformed, and the cut drops it.
   */
  private waitFor(at: number, final: boolean): boolean {
    const held = this.buf.length - at;
    if (final || held > MAX_PENDING_BYTES) return false;
    this.pos = at;
    this.retryAt = Math.min(2 * held, MAX_PENDING_BYTES + 1);
    return true;
  }

  private scan(final: boolean): void {
    const buf = this.buf;
    let pos = this.pos;
    for (;;) {
      if (this.resyncing) {
        const at = findStart(buf, this.inTv ? PROGRAMME : TV, pos);
        if (at < 0) {
          // The last bytes may begin the start tag: they are held for the next piece.
          this.pos = final ? buf.length : Math.max(pos, buf.length - PROGRAMME.length);
          return;
        }
        this.resyncing = false;
        this.depth = this.inTv ? 1 : 0;
        pos = at;
      }
      const lt = buf.indexOf(LT, pos);
      if (lt < 0) {
        this.pos = buf.length;
        return;
      }
      if (!final && buf.length - lt < 12) {
        this.waitFor(lt, false);
        return;
      }
      if (this.inTv && this.depth === 1 && startsWith(buf, lt, PROGRAMME) && isNameEnd(buf[lt + 10])) {
        const end = this.elementEnd(buf, lt);
        if (end === MALFORMED) {
          pos = this.resumeAt;
        } else if (end === INCOMPLETE) {
          if (this.waitFor(lt, final)) return;
          this.resyncing = true;
          pos = lt + 1;
        } else {
          this.keep(lt, end);
          pos = end;
        }
        continue;
      }
      const special = skipSpecial(buf, lt);
      if (special < 0) {
        if (this.waitFor(lt, final)) return;
        this.resyncing = true;
        pos = lt + 1;
        continue;
      }
      if (special > 0) {
        if (this.depth === 0 && startsWith(buf, lt, DOCTYPE) && find(buf, ENTITY, lt, special) >= 0) {
          this.prelude = new TextDecoder('utf-8').decode(buf.subarray(lt, special));
        }
        pos = special;
        continue;
      }
      const gt = findTagEnd(buf, lt);
      if (gt === -1) {
        if (this.waitFor(lt, final)) return;
        this.resyncing = true;
        pos = lt + 1;
        continue;
      }
      if (gt < -1) {
        // A '<' before the tag's '>': the first was text, not markup.
        pos = BROKEN - gt;
        continue;
      }
      if (buf[lt + 1] === SLASH) {
        if (this.inTv && this.depth === 1) {
          // Only the document's own end closes tv: a stray end tag between programmes is text.
          if (startsWith(buf, lt, TV_END) && isNameEnd(buf[lt + 4])) {
            this.depth = 0;
            this.inTv = false;
          }
        } else if (this.depth > 0) {
          this.depth--;
          if (this.depth === 0) this.inTv = false;
        }
      } else if (buf[gt - 1] !== SLASH) {
        this.depth++;
        if (this.depth > MAX_NESTED_TAGS) throw new Error(NESTING_ERROR);
        if (this.depth === 1 && !this.sawTv && startsWith(buf, lt, TV) && isNameEnd(buf[lt + 3])) {
          this.sawTv = true;
          this.inTv = true;
        }
      }
      pos = gt + 1;
    }
  }

  /** Drops a malformed programme: the cut goes on at `at`. */
  private dropTo(at: number): number {
    this.resumeAt = at;
    return MALFORMED;
  }

  /**
   * The end of the programme element starting at `lt`: after its first '</programme>' outside
   * comments, CDATA sections and instructions, whatever its children hold (markup inside a
   * field, a stray '<', a child left open are the batch reader's to read as it can). A
   * programme with a broken start tag, or with no end before the next '<programme' or '</tv',
   * is malformed.
   */
  private elementEnd(buf: Uint8Array, lt: number): number {
    const startEnd = findTagEnd(buf, lt);
    if (startEnd === -1) return INCOMPLETE;
    if (startEnd < -1) {
      const next = findStart(buf, PROGRAMME, lt + 1);
      return next >= 0 ? this.dropTo(next) : INCOMPLETE;
    }
    if (buf[startEnd - 1] === SLASH) return startEnd + 1;
    for (let at = buf.indexOf(LT, startEnd); at >= 0; at = buf.indexOf(LT, at + 1)) {
      if (at + 12 > buf.length) return INCOMPLETE;
      const c = buf[at + 1];
      if (c === SLASH) {
        if (startsWith(buf, at, PROGRAMME_END)) {
          const gt = endTagClose(buf, at + PROGRAMME_END.length);
          if (gt >= 0) return gt + 1;
          if (gt === -1) return INCOMPLETE;
        } else if (buf[at + 2] === 116 && startsWith(buf, at, TV_END) && isNameEnd(buf[at + 4])) {
          return this.dropTo(at);
        }
      } else if (c === 112) {
        if (startsWith(buf, at, PROGRAMME) && isNameEnd(buf[at + 10])) return this.dropTo(at);
      } else if (c === 33 || c === 63) {
        // A comment, CDATA section or instruction ends where it says, unless a programme starts first.
        const close = skipSpecial(buf, at);
        const next = findStart(buf, PROGRAMME, at + 2, close < 0 ? buf.length : close);
        if (next >= 0) return this.dropTo(next);
        if (close < 0 || next === -2) return INCOMPLETE;
        at = close - 1;
      }
    }
    return INCOMPLETE;
  }
}
