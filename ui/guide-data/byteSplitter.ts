// Cuts programme elements out of the raw UTF-8 bytes of a guide, so the cutting thread never
// decodes the document: every byte it looks for ('<', '>', quotes, tag names) is ASCII, and
// no byte of a multi-byte UTF-8 sequence is ever ASCII. The `programme` elements of the
// top-level `tv` element are kept, everything else is skipped.
//
// Guides come from tools we do not control, so the cut keeps in step on any input:
// - A programme ends at its first '</programme>' outside comments, CDATA and instructions,
//   whatever its children; one that has none before the next '<programme' (or '</tv') is
//   dropped, and the cut goes on from there.
// - A comment, CDATA section or instruction inside a programme ends where it says, and what it
//   holds never ends or starts a programme, unless it runs on over the programme's end tag into
//   the next programme: then it was never closed where it was meant to be (a stray '<!--' in a
//   description closed by a comment some programmes later), and only its programme is dropped.
// - Other elements of tv are tracked by name: an end tag closes the element of its name with
//   whatever children were left open in it, an end tag of no open element is text, and the next
//   '<programme', '<channel' or '</tv' closes whatever is still open. An unclosed child costs
//   at most its own element.
// - Each closing marker (comment, CDATA and instruction ends, programme start and end tags) has
//   a finder that remembers, for the bytes held, where the next one is or how far there is
//   none, so no byte is searched twice for it however many unclosed openers there are.
//   Waiting for bytes that may never close something is bounded: the cut looks again once the
//   bytes held have doubled, and past MAX_PENDING_BYTES the unfinished part is dropped and the
//   cut resumes at the next '<programme'. So the cut stays linear in the document and every
//   well-formed programme after a bad one is handed on.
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
const BANG = 33;
const QUESTION = 63;

const ascii = (text: string): Uint8Array => Uint8Array.from(text, (c) => c.charCodeAt(0));
const PROGRAMME = ascii('<programme');
const PROGRAMME_END = ascii('</programme');
const TV_END = ascii('</tv');
const COMMENT = ascii('<!--');
const CDATA = ascii('<![CDATA[');
const DOCTYPE = ascii('<!DOCTYPE');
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

/**
 * Finds one marker in the bytes held and remembers what it found: the next one at or after a
 * position, or how far there is none. Asked again from a later position (or the bytes held
 * having grown), it searches only what it has not searched yet.
 */
class Finder {
  /** No match starts in [from, to); when `at` is not -1 there is one at `at` (= to). */
  private from = 0;
  private to = 0;
  private at = -1;

  /** `tag`: the marker is a tag name and counts only where a name end follows it. */
  constructor(
    private readonly word: Uint8Array,
    private readonly tag: boolean,
  ) {}

  /**
   * The first match at or after `from` that starts before `limit` in `buf`, or -1 when the
   * bytes held have none there (yet).
   */
  find(buf: Uint8Array, from: number, limit = buf.length): number {
    if (from < this.from) {
      // Asked from before what is known: only the bytes up to it are new.
      const k = this.search(buf, from, Math.min(this.from, limit));
      this.from = from;
      if (k >= 0) return (this.to = this.at = k);
    } else if (from > this.to) {
      this.from = this.to = from;
      this.at = -1;
    }
    if (this.at >= 0) return this.at < limit ? this.at : -1;
    if (this.to >= limit) return -1;
    const k = this.search(buf, this.to, limit);
    if (k >= 0) return (this.to = this.at = k);
    return -1;
  }

  /** Drops the first `by` bytes: what is known of the rest moves with them. */
  shift(by: number): void {
    this.from -= by;
    this.to -= by;
    if (this.at >= 0) this.at -= by;
    if (this.to < 0) {
      this.from = this.to = 0;
      this.at = -1;
    } else if (this.from < 0) this.from = 0;
  }

  /**
   * The first match starting in buf[from, limit), or -1. Searching on from `to`, it leaves `to`
   * where the search must go on (a match may begin in the last bytes held).
   */
  private search(buf: Uint8Array, from: number, limit: number): number {
    const word = this.word;
    const need = word.length + (this.tag ? 1 : 0);
    const first = word[0];
    // The first byte is looked for only up to the limit: a rare one would send the search to the end.
    const within = limit < buf.length ? buf.subarray(0, limit) : buf;
    for (let at = within.indexOf(first, from); at >= 0; at = within.indexOf(first, at + 1)) {
      if (at + need > buf.length) {
        if (from === this.to) this.to = at;
        return -1;
      }
      if (startsWith(buf, at, word) && (!this.tag || isNameEnd(buf[at + word.length]))) return at;
    }
    if (from === this.to) this.to = limit;
    return -1;
  }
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

/** The name of the tag whose name starts at `from` and whose '>' is at `gt`. */
function tagName(buf: Uint8Array, from: number, gt: number): string {
  let end = from;
  while (end < gt && !isNameEnd(buf[end])) end++;
  return String.fromCharCode.apply(null, buf.subarray(from, end) as unknown as number[]);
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

/** Whether a programme lies inside an open top-level element: not yet known in the bytes held. */
const enum Wrapped {
  No,
  Yes,
  Unknown,
}

/** Where the cut is in the document. */
const enum Phase {
  /** Before the top-level tv element. */
  Prologue,
  /** Inside it. */
  Tv,
  /** After its end: nothing more is read. */
  Over,
}

export class ProgrammeByteSplitter {
  /** The bytes held: buf[pos, buf.length) is not cut yet. A view of `store` or the last piece. */
  private buf: Uint8Array = new Uint8Array(0);
  private store: Uint8Array | null = null;
  private pos = 0;
  private phase = Phase.Prologue;
  /** Names of the elements open below the current level (the document before tv, tv after). */
  private readonly open: string[] = [];
  private started = false;
  /** Bytes are dropped up to the next '<programme' (before the document's tv: up to '<tv'). */
  private resyncing = false;
  /** Where the cut goes on after a malformed programme. */
  private resumeAt = 0;
  /**
   * Pieces not looked at yet: while the search for an unfinished end waits for the bytes held
   * to reach `retryAt`, pieces queue here instead of being looked at again each time.
   */
  private waiting: Uint8Array[] = [];
  private waitingBytes = 0;
  private retryAt = 0;
  private readonly commentEnd = new Finder(ascii('-->'), false);
  private readonly cdataEnd = new Finder(ascii(']]>'), false);
  private readonly instructionEnd = new Finder(ascii('?>'), false);
  private readonly programmeStart = new Finder(PROGRAMME, true);
  private readonly programmeEnd = new Finder(PROGRAMME_END, true);
  private readonly tvStart = new Finder(ascii('<tv'), true);
  private readonly tvEnd = new Finder(TV_END, true);
  /** Start and end tag finders of the top-level elements a programme was met in. */
  private readonly named = new Map<string, { start: Finder; end: Finder }>();
  private readonly finders = [
    this.commentEnd,
    this.cdataEnd,
    this.instructionEnd,
    this.programmeStart,
    this.programmeEnd,
    this.tvStart,
    this.tvEnd,
  ];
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
    if (this.phase === Phase.Over) return;
    if (!this.started && piece.length) {
      this.started = true;
      if (piece.length >= 3 && piece[0] === 0xef && piece[1] === 0xbb && piece[2] === 0xbf) piece = piece.subarray(3);
    }
    this.waiting.push(piece);
    this.waitingBytes += piece.length;
    if (this.buf.length - this.pos + this.waitingBytes < this.retryAt) return;
    this.take();
    this.scan(false);
    // Kept ranges point into the bytes held: copy them out before those change.
    if (this.ranges.length) {
      this.carried.push(this.gather());
      this.ranges = [];
    }
  }

  end(): void {
    this.take();
    if (this.phase !== Phase.Over) this.scan(true);
    this.flush();
    this.buf = new Uint8Array(0);
    this.store = null;
    this.pos = 0;
  }

  /**
   * The waiting pieces added to the bytes held. A lone piece with nothing held is cut where it
   * lies; otherwise the pieces are copied in after the bytes held, which move to the front only
   * once the bytes cut before them outweigh them, so a long wait copies each byte a few times
   * at most, never once per piece.
   */
  private take(): void {
    this.retryAt = 0;
    if (this.waiting.length === 0) return;
    const held = this.buf.length - this.pos;
    const pieces = this.waiting;
    const adding = this.waitingBytes;
    this.waiting = [];
    this.waitingBytes = 0;
    if (held === 0 && pieces.length === 1) return this.moveTo(pieces[0], this.buf.length);
    let store = this.store;
    const inStore = store !== null && this.buf.buffer === store.buffer;
    let shift = this.pos;
    let at = held;
    if (store && inStore && this.buf.length + adding <= store.length) {
      shift = 0;
      at = this.buf.length;
    } else if (store && held + adding <= store.length && (!inStore || this.pos >= held)) {
      if (inStore) store.copyWithin(0, this.pos, this.buf.length);
      else store.set(this.buf.subarray(this.pos));
    } else {
      store = new Uint8Array(Math.max(2 * (held + adding), 1 << 16));
      store.set(this.buf.subarray(this.pos));
    }
    for (const p of pieces) {
      store.set(p, at);
      at += p.length;
    }
    this.store = store;
    this.moveTo(store.subarray(0, at), shift);
  }

  /** The bytes held are now `buf`, the first `shift` bytes of the old ones dropped. */
  private moveTo(buf: Uint8Array, shift: number): void {
    this.buf = buf;
    this.pos -= shift;
    if (this.pos < 0) this.pos = 0;
    if (!shift) return;
    for (const f of this.finders) f.shift(shift);
    for (const f of this.named.values()) {
      f.start.shift(shift);
      f.end.shift(shift);
    }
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
   * Whether to wait for more bytes for what starts at `at`: then the cut looks again once the
   * bytes held have doubled. Otherwise (the last piece is in, or too much is held) it is
   * malformed, and the cut drops it.
   */
  private waitFor(at: number, final: boolean): boolean {
    const held = this.buf.length - at;
    if (final || held > MAX_PENDING_BYTES) return false;
    this.pos = at;
    this.retryAt = Math.min(2 * held, MAX_PENDING_BYTES + 1);
    return true;
  }

  /** Drops what starts at `lt` (unfinished or malformed): the cut goes on at the next start. */
  private resync(lt: number): number {
    this.resyncing = true;
    return lt + 1;
  }

  private scan(final: boolean): void {
    const buf = this.buf;
    const open = this.open;
    let pos = this.pos;
    for (;;) {
      if (this.phase === Phase.Over) {
        this.pos = buf.length;
        return;
      }
      if (this.resyncing) {
        const finder = this.phase === Phase.Tv ? this.programmeStart : this.tvStart;
        const at = finder.find(buf, pos);
        if (at < 0) {
          // The last bytes may begin the start tag: they are held for the next piece.
          this.pos = final ? buf.length : Math.max(pos, buf.length - PROGRAMME.length);
          return;
        }
        this.resyncing = false;
        open.length = 0;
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
      const c1 = buf[lt + 1];
      if (this.phase === Phase.Tv && c1 === 112 && startsWith(buf, lt, PROGRAMME) && isNameEnd(buf[lt + 10])) {
        const wrapped = open.length ? this.wrapped(buf, open[0], lt) : Wrapped.No;
        if (wrapped === Wrapped.Unknown && this.waitFor(lt, final)) return;
        if (wrapped !== Wrapped.Yes) {
          // A programme closes whatever was left open before it.
          open.length = 0;
          pos = this.programme(buf, lt, final);
          if (pos < 0) return;
          continue;
        }
      }
      let gt: number;
      if (c1 === BANG || c1 === QUESTION) {
        const end = this.markupEnd(buf, lt);
        if (end >= 0) {
          if (this.phase === Phase.Prologue && open.length === 0 && startsWith(buf, lt, DOCTYPE)) {
            if (find(buf, ENTITY, lt, end) >= 0) this.prelude = batchDecoder.decode(buf.subarray(lt, end));
          }
          pos = end;
          continue;
        }
        gt = end;
      } else gt = findTagEnd(buf, lt);
      if (gt === -1) {
        if (this.waitFor(lt, final)) return;
        pos = this.resync(lt);
        continue;
      }
      if (gt < -1) {
        // A '<' before the tag's '>': the first was text, not markup.
        pos = BROKEN - gt;
        continue;
      }
      this.tag(buf, lt, gt);
      pos = gt + 1;
    }
  }

  /** Cuts the programme at `lt`: where the cut goes on, or -1 to wait for more bytes. */
  private programme(buf: Uint8Array, lt: number, final: boolean): number {
    const end = this.elementEnd(buf, lt);
    if (end === MALFORMED) return this.resumeAt;
    if (end === INCOMPLETE) return this.waitFor(lt, final) ? -1 : this.resync(lt);
    this.keep(lt, end);
    return end;
  }

  /**
   * Whether the programme at `lt` lies inside the open top-level element `name` (then it is no
   * programme of tv and is skipped), or comes after that element was left unclosed: inside, when
   * the element's end tag comes before another element of its name starts and before tv ends.
   */
  private wrapped(buf: Uint8Array, name: string, lt: number): Wrapped {
    let f = this.named.get(name);
    if (!f) {
      if (this.named.size >= 8) this.named.clear();
      f = { start: new Finder(ascii('<' + name), true), end: new Finder(ascii('</' + name), true) };
      this.named.set(name, f);
    }
    const end = f.end.find(buf, lt);
    const start = f.start.find(buf, lt);
    const tvEnd = this.tvEnd.find(buf, lt);
    const before = (k: number) => k >= 0 && (end < 0 || k < end);
    if (before(start) || before(tvEnd)) return Wrapped.No;
    return end < 0 ? Wrapped.Unknown : Wrapped.Yes;
  }

  /** A start or end tag (lt to its '>' at gt) outside programmes, for the elements left open. */
  private tag(buf: Uint8Array, lt: number, gt: number): void {
    const open = this.open;
    if (buf[lt + 1] === SLASH) {
      const name = tagName(buf, lt + 2, gt);
      if (this.phase === Phase.Tv && name === 'tv') {
        this.phase = Phase.Over;
        return;
      }
      // An end tag closes its element and whatever was left open in it; one of no open element is text.
      const i = open.lastIndexOf(name);
      if (i >= 0) open.length = i;
      return;
    }
    const name = tagName(buf, lt + 1, gt);
    const empty = buf[gt - 1] === SLASH;
    if (this.phase === Phase.Prologue && open.length === 0 && name === 'tv') {
      this.phase = empty ? Phase.Over : Phase.Tv;
      return;
    }
    if (empty) return;
    // A channel closes whatever was left open before it, as a programme does.
    if (this.phase === Phase.Tv && name === 'channel') open.length = 0;
    open.push(name);
    if (open.length + (this.phase === Phase.Tv ? 1 : 0) > MAX_NESTED_TAGS) throw new Error(NESTING_ERROR);
  }

  /**
   * The end of the '<!' or '<?' markup at `lt` outside programmes: the index after it, -1 when
   * the bytes held end first, BROKEN - k when it is a declaration broken by a '<' at k.
   */
  private markupEnd(buf: Uint8Array, lt: number): number {
    const special = this.specialEnd(buf, lt);
    if (special !== 0) return special;
    if (this.phase === Phase.Prologue && startsWith(buf, lt, DOCTYPE)) return findDoctypeEnd(buf, lt);
    if (buf.length - lt < 9) return -1;
    const gt = findTagEnd(buf, lt);
    return gt >= 0 ? gt + 1 : gt;
  }

  /**
   * For a comment, CDATA section or instruction at `lt`: the index after its end, or -1 when
   * the bytes held have none that starts before `limit`. 0 for anything else.
   */
  private specialEnd(buf: Uint8Array, lt: number, limit = buf.length): number {
    if (buf[lt + 1] === QUESTION) {
      const k = this.instructionEnd.find(buf, lt + 2, limit);
      return k < 0 ? -1 : k + 2;
    }
    if (startsWith(buf, lt, COMMENT)) {
      const k = this.commentEnd.find(buf, lt + 4, limit);
      return k < 0 ? -1 : k + 3;
    }
    if (startsWith(buf, lt, CDATA)) {
      const k = this.cdataEnd.find(buf, lt + 9, limit);
      return k < 0 ? -1 : k + 3;
    }
    return 0;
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
   * programme with a broken start tag, with no end before the next '<programme' or '</tv', or
   * with a comment, CDATA section or instruction that runs on into the next programme, is
   * malformed.
   */
  private elementEnd(buf: Uint8Array, lt: number): number {
    const startEnd = findTagEnd(buf, lt);
    if (startEnd === -1) return INCOMPLETE;
    if (startEnd < -1) {
      const next = this.programmeStart.find(buf, lt + 1);
      return next >= 0 ? this.dropTo(next) : INCOMPLETE;
    }
    if (buf[startEnd - 1] === SLASH) return startEnd + 1;
    for (let at = buf.indexOf(LT, startEnd); at >= 0; at = buf.indexOf(LT, at + 1)) {
      if (at + 12 > buf.length) return INCOMPLETE;
      const c = buf[at + 1];
      if (c === SLASH) {
        if (startsWith(buf, at, PROGRAMME_END)) {
          let gt = at + PROGRAMME_END.length;
          while (gt < buf.length && isSpace(buf[gt])) gt++;
          if (gt === buf.length) return INCOMPLETE;
          if (buf[gt] === GT) return gt + 1;
        } else if (buf[at + 2] === 116 && startsWith(buf, at, TV_END) && isNameEnd(buf[at + 4])) {
          return this.dropTo(at);
        }
      } else if (c === 112) {
        if (startsWith(buf, at, PROGRAMME) && isNameEnd(buf[at + 10])) return this.dropTo(at);
      } else if (c === BANG || c === QUESTION) {
        // Running on over an end tag into the next programme, it was never closed where it was
        // meant to be: its end is looked for only up to that programme.
        const end = this.programmeEnd.find(buf, at + 2);
        const next = end < 0 ? -1 : this.programmeStart.find(buf, end);
        const close = this.specialEnd(buf, at, next < 0 ? buf.length : next);
        if (close === 0) continue;
        if (close < 0) return next >= 0 ? this.dropTo(next) : INCOMPLETE;
        at = close - 1;
      }
    }
    return INCOMPLETE;
  }
}
