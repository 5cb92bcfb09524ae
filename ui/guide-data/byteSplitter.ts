// Cuts programme elements out of the raw UTF-8 bytes of a guide, so the cutting thread never
// decodes the document: every byte it looks for ('<', '>', quotes, tag names) is ASCII, and
// no byte of a multi-byte UTF-8 sequence is ever ASCII. Only
// `programme` elements that are direct children of the top-level `tv` element are kept,
// everything else is skipped with its nesting tracked.
import { joinBytes } from '../platform/bytes';

/** Element nesting depth beyond which the parse fails (the cutter and the element parser alike). */
export const MAX_NESTED_TAGS = 100;

const NESTING_ERROR = 'Maximum nested tags exceeded';
const LT = 60;
const GT = 62;
const SLASH = 47;

const ascii = (text: string): Uint8Array => Uint8Array.from(text, (c) => c.charCodeAt(0));
const PROGRAMME = ascii('<programme');
const PROGRAMME_END = ascii('</programme');
const TV = ascii('<tv');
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

function findTagEnd(buf: Uint8Array, lt: number): number {
  let quote = 0;
  for (let i = lt + 1; i < buf.length; i++) {
    const c = buf[i];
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

export class ProgrammeByteSplitter {
  private buf: Uint8Array = new Uint8Array(0);
  private pos = 0;
  private depth = 0;
  private sawTv = false;
  private inTv = false;
  private started = false;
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
    const rest = this.buf.length - this.pos;
    if (rest > 0) {
      const joined = new Uint8Array(rest + piece.length);
      joined.set(this.buf.subarray(this.pos), 0);
      joined.set(piece, rest);
      this.buf = joined;
    } else {
      this.buf = piece;
    }
    this.pos = 0;
    this.scan(false);
    // Kept ranges point into this buffer: copy them out before it is replaced.
    if (this.ranges.length) {
      this.carried.push(this.gather());
      this.ranges = [];
    }
  }

  end(): void {
    this.scan(true);
    this.flush();
    this.buf = new Uint8Array(0);
    this.pos = 0;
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

  private scan(final: boolean): void {
    const buf = this.buf;
    let pos = this.pos;
    for (;;) {
      const lt = buf.indexOf(LT, pos);
      if (lt < 0 || (!final && buf.length - lt < 12)) {
        this.pos = lt < 0 ? buf.length : lt;
        return;
      }
      if (this.inTv && this.depth === 1 && startsWith(buf, lt, PROGRAMME) && isNameEnd(buf[lt + 10])) {
        const end = this.elementEnd(buf, lt);
        if (end < 0) {
          this.pos = final ? buf.length : lt;
          return;
        }
        this.keep(lt, end);
        pos = end;
        continue;
      }
      const special = skipSpecial(buf, lt);
      if (special < 0) {
        this.pos = final ? buf.length : lt;
        return;
      }
      if (special > 0) {
        if (this.depth === 0 && startsWith(buf, lt, DOCTYPE) && find(buf, ENTITY, lt, special) >= 0) {
          this.prelude = new TextDecoder('utf-8').decode(buf.subarray(lt, special));
        }
        pos = special;
        continue;
      }
      const gt = findTagEnd(buf, lt);
      if (gt < 0) {
        this.pos = final ? buf.length : lt;
        return;
      }
      if (buf[lt + 1] === SLASH) {
        if (this.depth > 0) this.depth--;
        if (this.depth === 0) this.inTv = false;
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

  private elementEnd(buf: Uint8Array, lt: number): number {
    const startEnd = findTagEnd(buf, lt);
    if (startEnd < 0) return -1;
    if (buf[startEnd - 1] === SLASH) return startEnd + 1;
    // The usual programme holds only plain child elements: one look at each '<' finds its end
    // tag. A comment, CDATA section, instruction or nested programme inside, or an end tag
    // that is not plainly the programme's, takes the careful path that follows every tag.
    for (let at = buf.indexOf(LT, startEnd); at >= 0; at = buf.indexOf(LT, at + 1)) {
      const c = buf[at + 1];
      if (c === SLASH) {
        if (!startsWith(buf, at, PROGRAMME_END)) continue;
        const gt = isNameEnd(buf[at + 11]) ? buf.indexOf(GT, at + 11) : -1;
        if (gt > 0 && gt - at < 64) return gt + 1;
        break;
      }
      if (c === 33 || c === 63 || (c === 112 && startsWith(buf, at, PROGRAMME))) break;
    }
    return this.elementEndByTags(buf, lt);
  }

  private elementEndByTags(buf: Uint8Array, lt: number): number {
    let depth = 0;
    let pos = lt;
    for (;;) {
      const at = buf.indexOf(LT, pos);
      if (at < 0) return -1;
      const special = skipSpecial(buf, at);
      if (special < 0) return -1;
      if (special > 0) {
        pos = special;
        continue;
      }
      const gt = findTagEnd(buf, at);
      if (gt < 0) return -1;
      if (buf[at + 1] === SLASH) {
        depth--;
        if (depth <= 0) return gt + 1;
      } else if (buf[gt - 1] !== SLASH) {
        depth++;
        if (this.depth + depth > MAX_NESTED_TAGS) throw new Error(NESTING_ERROR);
      } else if (depth === 0) {
        return gt + 1;
      }
      pos = gt + 1;
    }
  }
}
