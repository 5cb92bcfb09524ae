// XMLTV guide parsing: the worker's parse (fast-xml-parser over programme elements cut out of the
// document, never a tree of the whole document) and the page-thread fallback (DOMParser).
import { XMLParser } from 'fast-xml-parser';
import type { Program, ProgramMap, XMLTVParseResult } from './types';
import { parseXMLTVTime } from './xmltvTime';

export { parseXMLTVTime };

/** Entity references (other than &amp;) decoded per document before the parse fails. */
export const MAX_ENTITY_REFERENCES = 10_000_000;
/** Characters that expanding DOCTYPE-declared entities may add in one document. */
export const MAX_ENTITY_EXPANSION_CHARS = 100_000;
/** DOCTYPE entity declarations per document, and characters per declaration. */
export const MAX_ENTITY_DECLARATIONS = 100;
export const MAX_ENTITY_DECLARATION_CHARS = 10_000;
/** Element nesting depth beyond which the parse fails. */
export const MAX_NESTED_TAGS = 100;

const NESTING_ERROR = 'Maximum nested tags exceeded';
const PREDEFINED: Record<string, string> = { lt: '<', gt: '>', quot: '"', apos: "'" };
const ENTITY_RE = /&(#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z_:][-A-Za-z0-9_.:]*);/g;

/**
 * Decodes entity references in one pass, so a decoded '&' never starts another reference
 * ('Caf&amp;#233;' reads 'Caf&#233;'). The five XML entities, character references and entities
 * declared in the document's DOCTYPE are decoded; any other name (such as "&nbsp;") stays as
 * written. Counts are kept per document across every piece fast-xml-parser is given.
 */
export class XmlEntityDecoder {
  private declared = new Map<string, string>();
  references = 0;
  expandedChars = 0;
  private readonly replacer = (whole: string, body: string): string => this.replace(whole, body);

  /** Starts a new document: forgets declarations and counts. */
  startDocument(): void {
    this.declared.clear();
    this.references = 0;
    this.expandedChars = 0;
  }

  // The decoder interface fast-xml-parser calls. reset() runs before every piece it parses and
  // must not clear the per-document counts.
  setExternalEntities(): void {}
  addInputEntities(entities: Record<string, unknown>): void {
    for (const [name, value] of Object.entries(entities)) {
      const text = typeof value === 'string' ? value : String((value as { val?: unknown })?.val ?? '');
      this.declared.set(name, text);
    }
  }
  reset(): void {}
  setXmlVersion(): void {}

  decode(text: string): string {
    if (text.indexOf('&') < 0) return text;
    ENTITY_RE.lastIndex = 0;
    return text.replace(ENTITY_RE, this.replacer);
  }

  private countReference(): void {
    if (++this.references > MAX_ENTITY_REFERENCES) {
      throw new Error(`Entity expansion limit exceeded (${MAX_ENTITY_REFERENCES})`);
    }
  }

  private replace(whole: string, body: string): string {
    if (body.charCodeAt(0) === 35 /* # */) {
      const hex = body.charCodeAt(1) === 120 || body.charCodeAt(1) === 88;
      const code = hex ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
      if (!(code > 0 && code <= 0x10ffff) || (code >= 0xd800 && code <= 0xdfff)) return whole;
      if (code === 60 || code === 62 || code === 34 || code === 39) this.countReference();
      return String.fromCodePoint(code);
    }
    if (body === 'amp') return '&';
    const predefined = PREDEFINED[body];
    if (predefined !== undefined) {
      this.countReference();
      return predefined;
    }
    const declared = this.declared.get(body);
    if (declared === undefined) return whole;
    this.countReference();
    this.expandedChars += declared.length;
    if (this.expandedChars > MAX_ENTITY_EXPANSION_CHARS) {
      throw new Error(`Entity expansion length exceeded (${MAX_ENTITY_EXPANSION_CHARS})`);
    }
    return declared;
  }
}

function makeReader(decoder: XmlEntityDecoder): XMLParser {
  return new XMLParser({
    ignoreAttributes: false,
    attributeNamePrefix: '@_',
    textNodeName: '#text',
    parseTagValue: false,
    parseAttributeValue: false,
    trimValues: true,
    isArray: (name: string, _path: unknown, _leaf: boolean, isAttribute: boolean) =>
      !isAttribute && (name === 'programme' || name === 'category'),
    processEntities: {
      enabled: true,
      maxEntitySize: MAX_ENTITY_DECLARATION_CHARS,
      maxEntityCount: MAX_ENTITY_DECLARATIONS,
      maxTotalExpansions: MAX_ENTITY_REFERENCES,
      maxExpandedLength: MAX_ENTITY_EXPANSION_CHARS,
    },
    htmlEntities: false,
    entityDecoder: decoder,
    maxNestedTags: MAX_NESTED_TAGS,
  } as ConstructorParameters<typeof XMLParser>[0]);
}

type Node = string | { '#text'?: unknown; [key: string]: unknown } | unknown[] | undefined | null;

function textOf(value: Node): string {
  if (value == null) return '';
  if (Array.isArray(value)) return textOf(value[0] as Node);
  if (typeof value === 'object') {
    const t = value['#text'];
    return t == null ? '' : String(t);
  }
  return String(value);
}

function attrOf(value: unknown): string {
  return value == null ? '' : String(value);
}

/** The programme of one element by the acceptance rule, or null when it is skipped. */
export function makeProgram(
  channelId: string,
  start: string,
  stop: string,
  title: string,
  desc: string,
  category: string,
): Program | null {
  if (!channelId) return null;
  const startTime = parseXMLTVTime(start);
  const endTime = parseXMLTVTime(stop);
  if (!startTime || !endTime) return null; // 0 (no match) and NaN (no such date) alike
  const program: Program = {
    id: channelId + '-' + startTime,
    channelId,
    title: title || 'No Title',
    startTime,
    endTime,
  };
  if (desc) program.description = desc;
  if (category) program.category = category;
  return program;
}

/** Collects accepted programmes in first-programme channel order. */
export class ProgrammeCollector {
  readonly map: ProgramMap = new Map();
  count = 0;

  add(program: Program): void {
    const list = this.map.get(program.channelId);
    if (list) list.push(program);
    else this.map.set(program.channelId, [program]);
    this.count++;
  }

  accept(channelId: string, start: string, stop: string, title: string, desc: string, category: string): void {
    const program = makeProgram(channelId, start, stop, title, desc, category);
    if (program) this.add(program);
  }

  /** Sorts every list by start time (stable, so equal starts keep document order). */
  finish(): ProgramMap {
    for (const list of this.map.values()) sortByStart(list);
    return this.map;
  }
}

export function sortByStart(list: Program[]): void {
  for (let i = 1; i < list.length; i++) {
    if (list[i].startTime < list[i - 1].startTime) {
      list.sort((a, b) => a.startTime - b.startTime);
      return;
    }
  }
}

function isNameEnd(code: number): boolean {
  // white space, '>' or '/'
  return code === 32 || code === 9 || code === 10 || code === 13 || code === 62 || code === 47 || Number.isNaN(code);
}

/** End of the tag starting at `lt` (index of its '>'), honouring quoted attribute values; -1 when cut off. */
function findTagEnd(buf: string, lt: number): number {
  let quote = 0;
  for (let i = lt + 1; i < buf.length; i++) {
    const c = buf.charCodeAt(i);
    if (quote) {
      if (c === quote) quote = 0;
    } else if (c === 62) return i;
    else if (c === 34 || c === 39) quote = c;
  }
  return -1;
}

/** End of a DOCTYPE declaration (index after its '>'), skipping its internal subset; -1 when cut off. */
function findDoctypeEnd(buf: string, lt: number): number {
  let quote = 0;
  let brackets = 0;
  for (let i = lt + 2; i < buf.length; i++) {
    const c = buf.charCodeAt(i);
    if (quote) {
      if (c === quote) quote = 0;
    } else if (c === 34 || c === 39) quote = c;
    else if (c === 91) brackets++;
    else if (c === 93) brackets--;
    else if (c === 62 && brackets <= 0) return i + 1;
  }
  return -1;
}

/**
 * Length of the markup that is not an element (comment, CDATA, processing instruction,
 * declaration) starting at `lt`: the index after it, 0 when `lt` starts an element tag or an
 * end tag, -1 when it is cut off.
 */
function skipSpecial(buf: string, lt: number): number {
  const c1 = buf.charCodeAt(lt + 1);
  if (c1 === 33 /* ! */) {
    if (buf.startsWith('<!--', lt)) {
      const k = buf.indexOf('-->', lt + 4);
      return k < 0 ? -1 : k + 3;
    }
    if (buf.startsWith('<![CDATA[', lt)) {
      const k = buf.indexOf(']]>', lt + 9);
      return k < 0 ? -1 : k + 3;
    }
    if (buf.length - lt < 9) return -1;
    if (buf.startsWith('<!DOCTYPE', lt)) return findDoctypeEnd(buf, lt);
    const k = buf.indexOf('>', lt);
    return k < 0 ? -1 : k + 1;
  }
  if (c1 === 63 /* ? */) {
    const k = buf.indexOf('?>', lt + 2);
    return k < 0 ? -1 : k + 2;
  }
  return 0;
}

/**
 * Cuts the `programme` elements that are direct children of the top-level `tv` element out of
 * a document given in pieces, and hands them on in batches of whole elements. Everything else is
 * skipped with its nesting tracked, so no tree of the document is ever built.
 */
export class ProgrammeSplitter {
  private buf = '';
  private pos = 0;
  private depth = 0;
  private sawTv = false;
  private inTv = false;
  private batch: string[] = [];
  private batchChars = 0;
  /** The document's DOCTYPE when it declares entities; put before every batch. */
  prelude = '';

  constructor(
    private readonly onBatch: (xml: string) => void,
    private readonly batchLimit = 1 << 18,
  ) {}

  push(piece: string): void {
    this.buf = this.pos < this.buf.length ? this.buf.slice(this.pos) + piece : piece;
    this.pos = 0;
    this.scan(false);
  }

  end(): void {
    this.scan(true);
    this.flush();
    this.buf = '';
    this.pos = 0;
  }

  private flush(): void {
    if (this.batch.length === 0) return;
    const xml = this.prelude + '<tv>' + this.batch.join('') + '</tv>';
    this.batch = [];
    this.batchChars = 0;
    this.onBatch(xml);
  }

  private scan(final: boolean): void {
    const buf = this.buf;
    let pos = this.pos;
    for (;;) {
      const lt = buf.indexOf('<', pos);
      if (lt < 0 || (!final && buf.length - lt < 12)) {
        this.pos = lt < 0 ? buf.length : lt;
        return;
      }
      if (
        this.inTv &&
        this.depth === 1 &&
        buf.startsWith('<programme', lt) &&
        isNameEnd(buf.charCodeAt(lt + 10))
      ) {
        const end = this.elementEnd(buf, lt);
        if (end < 0) {
          this.pos = final ? buf.length : lt;
          return;
        }
        this.batch.push(buf.slice(lt, end));
        this.batchChars += end - lt;
        if (this.batchChars >= this.batchLimit) this.flush();
        pos = end;
        continue;
      }
      const special = skipSpecial(buf, lt);
      if (special < 0) {
        this.pos = final ? buf.length : lt;
        return;
      }
      if (special > 0) {
        if (this.depth === 0 && buf.startsWith('<!DOCTYPE', lt)) {
          const doctype = buf.slice(lt, special);
          if (doctype.includes('<!ENTITY')) this.prelude = doctype;
        }
        pos = special;
        continue;
      }
      const gt = findTagEnd(buf, lt);
      if (gt < 0) {
        this.pos = final ? buf.length : lt;
        return;
      }
      if (buf.charCodeAt(lt + 1) === 47 /* / */) {
        if (this.depth > 0) this.depth--;
        if (this.depth === 0) this.inTv = false;
      } else if (buf.charCodeAt(gt - 1) !== 47) {
        this.depth++;
        if (this.depth > MAX_NESTED_TAGS) throw new Error(NESTING_ERROR);
        if (this.depth === 1 && !this.sawTv && buf.startsWith('<tv', lt) && isNameEnd(buf.charCodeAt(lt + 3))) {
          this.sawTv = true;
          this.inTv = true;
        }
      }
      pos = gt + 1;
    }
  }

  /** Index after the element that starts at `lt`, or -1 when the buffer ends first. */
  private elementEnd(buf: string, lt: number): number {
    // Common case: the next '</programme>' closes this element when nothing between can hide
    // markup or hold another programme ('<' cannot appear inside attribute values). Nesting
    // inside the element is checked again by the reader of the batch.
    const startEnd = findTagEnd(buf, lt);
    if (startEnd < 0) return -1;
    if (buf.charCodeAt(startEnd - 1) === 47) return startEnd + 1; // <programme .../>
    const close = buf.indexOf('</programme', startEnd);
    if (close > 0 && isNameEnd(buf.charCodeAt(close + 11))) {
      const gt = buf.indexOf('>', close + 11);
      if (gt > 0 && gt - close < 64) {
        const region = buf.substring(startEnd, close);
        if (region.indexOf('<!') < 0 && region.indexOf('<?') < 0 && region.indexOf('<programme') < 0) {
          return gt + 1;
        }
      }
    }
    return this.elementEndByTags(buf, lt);
  }

  /** elementEnd by walking every tag, for elements holding comments, CDATA or odd nesting. */
  private elementEndByTags(buf: string, lt: number): number {
    let depth = 0;
    let pos = lt;
    for (;;) {
      const at = buf.indexOf('<', pos);
      if (at < 0) return -1;
      const special = skipSpecial(buf, at);
      if (special < 0) return -1;
      if (special > 0) {
        pos = special;
        continue;
      }
      const gt = findTagEnd(buf, at);
      if (gt < 0) return -1;
      if (buf.charCodeAt(at + 1) === 47) {
        depth--;
        if (depth <= 0) return gt + 1;
      } else if (buf.charCodeAt(gt - 1) !== 47) {
        depth++;
        if (this.depth + depth > MAX_NESTED_TAGS) throw new Error(NESTING_ERROR);
      } else if (depth === 0) {
        return gt + 1; // <programme .../>
      }
      pos = gt + 1;
    }
  }
}

/** One reader with its decoder: parses batches of programme elements into programmes. */
export class ProgrammeBatchReader {
  readonly decoder = new XmlEntityDecoder();
  private readonly reader = makeReader(this.decoder);

  constructor() {
    this.decoder.startDocument();
  }

  /** The accepted programmes of one batch ('<tv>' + elements + '</tv>'), in document order. */
  read(xml: string, into: (program: Program) => void): void {
    const doc = this.reader.parse(xml) as { tv?: { programme?: Record<string, Node>[] } | string };
    const tv = doc.tv;
    if (!tv || typeof tv !== 'object' || !Array.isArray(tv.programme)) return;
    for (const p of tv.programme) {
      if (!p || typeof p !== 'object') continue;
      const program = makeProgram(
        attrOf(p['@_channel']),
        attrOf(p['@_start']),
        attrOf(p['@_stop']),
        textOf(p.title),
        textOf(p.desc),
        textOf(p.category),
      );
      if (program) into(program);
    }
  }
}

/**
 * The worker's parser, fed with the document in pieces. One reader and one decoder serve every
 * batch of the document.
 */
export class XMLTVStreamParser {
  private readonly reader = new ProgrammeBatchReader();
  private readonly collector = new ProgrammeCollector();
  private readonly add = (program: Program) => this.collector.add(program);
  private readonly splitter = new ProgrammeSplitter((xml) => this.reader.read(xml, this.add));

  get count(): number {
    return this.collector.count;
  }

  push(piece: string): void {
    this.splitter.push(piece);
  }

  finish(): ProgramMap {
    this.splitter.end();
    return this.collector.finish();
  }
}

/** The worker's parse of a whole document. Throws what the reader throws. */
export function parseXMLTV(text: string): XMLTVParseResult {
  const parser = new XMLTVStreamParser();
  parser.push(text);
  return [...parser.finish()];
}

const FALLBACK_FIELDS = ['title', 'desc', 'category'];

/** The full text of the first `title`, `desc` and `category` elements below `el`, in document order. */
function firstDescendants(el: Element, found: Record<string, string>): void {
  for (let child = el.firstElementChild; child; child = child.nextElementSibling) {
    const name = child.tagName;
    if (FALLBACK_FIELDS.includes(name) && !(name in found)) found[name] = child.textContent ?? '';
    if (child.firstElementChild) firstDescendants(child, found);
  }
}

/** The fallback parse on the page's thread with the platform's XML parser. Never throws. */
export function parseXMLTVOnMainThread(text: string): ProgramMap {
  const collector = new ProgrammeCollector();
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(text, 'text/xml');
  } catch {
    return collector.map;
  }
  const programmes = Array.from(doc.getElementsByTagName('programme'));
  for (const el of programmes) {
    const found: Record<string, string> = {};
    firstDescendants(el, found);
    collector.accept(
      el.getAttribute('channel') ?? '',
      el.getAttribute('start') ?? '',
      el.getAttribute('stop') ?? '',
      found.title ?? '',
      found.desc ?? '',
      found.category ?? '',
    );
  }
  return collector.finish();
}
