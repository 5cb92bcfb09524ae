// A direct reading of the plain programme elements that make up nearly every guide: attributes
// in quotes, fields holding only text, other children skipped with their nesting. It reads them
// exactly as the element parser (fast-xml-parser, configured in xmltv.ts) does — attribute
// values and texts trimmed, then entity-decoded by the same decoder, every text and attribute
// value decoded so the decoder's limits count alike — without building an element tree. An
// element holding anything else (comments, CDATA, processing instructions, markup inside a
// field, deep nesting, tags that do not pair) is left to the element parser.

/** The fields of one programme element, decoded. */
export interface ScannedProgramme {
  channel: string;
  start: string;
  stop: string;
  title: string;
  desc: string;
  category: string;
}

type Field = 'title' | 'desc' | 'category';
const FIELDS = new Set<string>(['title', 'desc', 'category']);
/** Nesting inside a programme beyond which the element parser takes over (and applies its limit). */
const MAX_DEPTH = 16;

// The element parser's attribute pattern.
const ATTRIBUTES = /([^\s=]+)\s*(=\s*(?:"([^"]*)"|'([^']*)'))?/g;

function isNameEnd(c: number): boolean {
  return c === 32 || c === 9 || c === 10 || c === 13 || c === 47 || c === 62 || Number.isNaN(c);
}

/**
 * Index of the '>' that ends the tag opened at `lt` (quotes respected), or -1. A '<' first
 * (a quote left open) makes the element not plain: the search never runs on past it.
 */
function tagEnd(xml: string, lt: number): number {
  let quote = 0;
  for (let i = lt + 1; i < xml.length; i++) {
    const c = xml.charCodeAt(i);
    if (c === 60) return -1;
    if (quote) {
      if (c === quote) quote = 0;
    } else if (c === 62) return i;
    else if (c === 34 || c === 39) quote = c;
  }
  return -1;
}

export class ProgrammeScanner {
  constructor(private readonly decode: (text: string) => string) {}

  /** Decodes every attribute value of a tag's attribute text; calls `take` with each. */
  private attributes(text: string, take?: (name: string, value: string) => void): void {
    ATTRIBUTES.lastIndex = 0;
    for (let m = ATTRIBUTES.exec(text); m; m = ATTRIBUTES.exec(text)) {
      const raw = m[3] ?? m[4];
      if (raw === undefined || !m[1]) continue;
      const value = this.decode(raw.trim());
      take?.(m[1], value);
    }
  }

  private text(raw: string): string {
    const trimmed = raw.trim();
    return trimmed ? this.decode(trimmed) : '';
  }

  /**
   * Reads the programme element starting at `lt` (a '<programme' the cutter found) into `out`.
   * Returns the index after the element, or -1 when the element is not a plain one.
   */
  scan(xml: string, lt: number, out: ScannedProgramme): number {
    const gt = tagEnd(xml, lt);
    if (gt < 0 || !isNameEnd(xml.charCodeAt(lt + 10))) return -1;
    const selfClosing = xml.charCodeAt(gt - 1) === 47;
    out.channel = out.start = out.stop = out.title = out.desc = out.category = '';
    this.attributes(xml.slice(lt + 10, selfClosing ? gt - 1 : gt), (name, value) => {
      if (name === 'channel') out.channel = value;
      else if (name === 'start') out.start = value;
      else if (name === 'stop') out.stop = value;
    });
    if (selfClosing) return gt + 1;

    const stack: string[] = [];
    const seen = new Set<Field>();
    let field: Field | null = null; // a field element open as a direct child
    let pos = gt + 1;
    for (;;) {
      const open = xml.indexOf('<', pos);
      if (open < 0) return -1;
      if (open > pos) {
        const raw = xml.slice(pos, open);
        if (field) out[field] = this.text(raw);
        else if (raw.indexOf('&') >= 0) this.text(raw);
      }
      const c = xml.charCodeAt(open + 1);
      if (c === 33 || c === 63) return -1; // comment, CDATA, DOCTYPE, processing instruction
      const close = c === 47;
      const end = close ? xml.indexOf('>', open) : tagEnd(xml, open);
      if (end < 0) return -1;
      if (close) {
        const name = xml.slice(open + 2, end).trim();
        if (stack.length === 0) return name === 'programme' ? end + 1 : -1;
        if (stack.pop() !== name) return -1;
        field = null;
      } else {
        if (field) return -1; // markup inside a field
        let nameEnd = open + 1;
        while (!isNameEnd(xml.charCodeAt(nameEnd))) nameEnd++;
        const name = xml.slice(open + 1, nameEnd);
        if (!name) return -1;
        const empty = xml.charCodeAt(end - 1) === 47;
        const attrs = xml.slice(nameEnd, empty ? end - 1 : end);
        if (attrs.indexOf('&') >= 0) this.attributes(attrs);
        // Only the first of each field counts.
        const first = stack.length === 0 && FIELDS.has(name) && !seen.has(name as Field);
        if (first) seen.add(name as Field);
        if (!empty) {
          stack.push(name);
          if (stack.length > MAX_DEPTH) return -1;
          if (first) field = name as Field;
        }
      }
      pos = end + 1;
    }
  }
}
