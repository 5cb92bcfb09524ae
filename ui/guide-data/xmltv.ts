// XMLTV guide parsing: the worker's parse (fast-xml-parser over programme elements cut out of the
// document, never a tree of the whole document) and the page-thread fallback (DOMParser).
import { XMLParser } from 'fast-xml-parser';
import type { Program, ProgramMap, XMLTVParseResult } from './types';
import { parseXMLTVTime } from './xmltvTime';
import { MAX_NESTED_TAGS, ProgrammeByteSplitter, batchDocument } from './byteSplitter';
import { ProgrammeScanner, type ScannedProgramme } from './programmeScanner';

export { parseXMLTVTime };

/** Entity references (other than &amp;) decoded per document before the parse fails. */
export const MAX_ENTITY_REFERENCES = 10_000_000;
/** Characters that expanding DOCTYPE-declared entities may add in one document. */
export const MAX_ENTITY_EXPANSION_CHARS = 100_000;
/** DOCTYPE entity declarations per document, and characters per declaration. */
export const MAX_ENTITY_DECLARATIONS = 100;
export const MAX_ENTITY_DECLARATION_CHARS = 10_000;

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

/** One reader with its decoder: parses batches of programme elements into programmes. */
export class ProgrammeBatchReader {
  readonly decoder = new XmlEntityDecoder();
  private readonly reader = makeReader(this.decoder);
  private readonly scanner = new ProgrammeScanner((text) => this.decoder.decode(text));
  private readonly scanned: ScannedProgramme = { channel: '', start: '', stop: '', title: '', desc: '', category: '' };

  constructor() {
    this.decoder.startDocument();
  }

  /**
   * The accepted programmes of one batch ('<tv>' + elements + '</tv>', after the DOCTYPE when
   * the document declares entities), in document order. Plain elements are read directly, each run
   * of elements that are not plain by the element parser.
   */
  read(xml: string, into: (program: Program) => void): void {
    if (!xml.startsWith('<tv>')) return this.readWithElementParser(xml, into);
    // As the element parser does first: line ends become '\n'.
    if (xml.indexOf('\r') >= 0) xml = xml.replace(/\r\n?/g, '\n');
    const end = xml.length - '</tv>'.length;
    const out = this.scanned;
    for (let pos = 4; ;) {
      const lt = firstElement(xml, pos, end);
      if (lt < 0) return;
      let next = this.scanner.scan(xml, lt, out);
      if (next < 0) {
        // A run of elements that are not plain goes to the element parser; the plain one after
        // it (already scanned) is read as the others are.
        let to = nextElement(xml, lt, end);
        while (to >= 0 && (next = this.scanner.scan(xml, to, out)) < 0) to = nextElement(xml, to, end);
        this.readWithElementParser('<tv>' + xml.slice(lt, to < 0 ? end : to) + '</tv>', into);
        if (to < 0) return;
      }
      const program = makeProgram(out.channel, out.start, out.stop, out.title, out.desc, out.category);
      if (program) into(program);
      pos = next;
    }
  }

  /**
   * The batch read by fast-xml-parser. The cutter hands on whole programme elements, but one
   * may hold markup that does not pair (a child left open, a stray '<' in a text): the element
   * parser then nests the programmes after it inside it, or fails the batch. When it fails or
   * gives fewer programmes than the batch has elements, each element is read on its own, and
   * one it cannot read costs only itself. The limits (entities, nesting) still fail the parse.
   */
  readWithElementParser(xml: string, into: (program: Program) => void): void {
    const { references, expandedChars } = this.decoder;
    const found: Program[] = [];
    try {
      if (this.readElements(xml, found) === elementCount(xml)) {
        for (const p of found) into(p);
        return;
      }
    } catch (err) {
      if (isLimitError(err)) throw err;
    }
    // Counted again, element by element.
    this.decoder.references = references;
    this.decoder.expandedChars = expandedChars;
    const open = xml.indexOf('<tv>');
    const prelude = xml.slice(0, open);
    const end = xml.lastIndexOf('</tv>');
    // A document whose own declarations fail the parse fails it whole.
    this.readElements(prelude + '<tv></tv>', []);
    for (let at = firstElement(xml, open + 4, end); at >= 0;) {
      const next = nextElement(xml, at, end);
      const element = xml.slice(at, next < 0 ? end : next);
      found.length = 0;
      try {
        this.readElements(prelude + '<tv>' + element + '</tv>', found);
      } catch (err) {
        if (isLimitError(err)) throw err;
        found.length = 0;
      }
      for (const p of found) into(p);
      at = next;
    }
  }

  /** The accepted programmes of a document read by fast-xml-parser, and how many elements it gave. */
  private readElements(xml: string, into: Program[]): number {
    const doc = this.reader.parse(xml) as { tv?: { programme?: Record<string, Node>[] } | string };
    const tv = doc.tv;
    if (!tv || typeof tv !== 'object' || !Array.isArray(tv.programme)) return 0;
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
      if (program) into.push(program);
    }
    return tv.programme.length;
  }
}

const LIMIT_ERROR = /^(Entity expansion (limit|length) exceeded|Maximum nested tags exceeded)/;

function isLimitError(err: unknown): boolean {
  return err instanceof Error && isLimitFailure(err.message);
}

/** Whether a failure's text is one of the parse's limits (entities, nesting). */
export function isLimitFailure(text: string): boolean {
  return LIMIT_ERROR.test(text);
}

/** Index of the first programme start tag in xml[from, end), or -1. */
function firstElement(xml: string, from: number, end: number): number {
  for (let at = xml.indexOf('<programme', from); at >= 0 && at < end; at = xml.indexOf('<programme', at + 1)) {
    const c = xml.charCodeAt(at + 10);
    if (c === 32 || c === 9 || c === 10 || c === 13 || c === 47 || c === 62) return at;
  }
  return -1;
}

const SPECIAL_ENDS: Array<[string, string]> = [
  ['<!--', '-->'],
  ['<![CDATA[', ']]>'],
  ['<?', '?>'],
];

/**
 * Index of the programme element after the one at `lt` in a batch document, or -1. The cutter
 * handed on whole elements, each ending at its first '</programme>' outside comments, CDATA and
 * instructions, with only white space between them: what a comment or CDATA section holds
 * (a '<programme' in a description) is never taken for an element.
 */
function nextElement(xml: string, lt: number, end: number): number {
  let quote = 0;
  let startEnd = lt + 1;
  for (; startEnd < end; startEnd++) {
    const c = xml.charCodeAt(startEnd);
    if (quote) {
      if (c === quote) quote = 0;
    } else if (c === 62) break;
    else if (c === 34 || c === 39) quote = c;
  }
  if (xml.charCodeAt(startEnd - 1) === 47) return firstElement(xml, startEnd + 1, end);
  for (let at = xml.indexOf('<', startEnd); at >= 0 && at < end; at = xml.indexOf('<', at + 1)) {
    const c = xml.charCodeAt(at + 1);
    if (c === 47) {
      if (!xml.startsWith('</programme', at)) continue;
      let gt = at + 11;
      while (gt < end && isWhiteSpace(xml.charCodeAt(gt))) gt++;
      if (xml.charCodeAt(gt) === 62) return firstElement(xml, gt + 1, end);
    } else if (c === 33 || c === 63) {
      const special = SPECIAL_ENDS.find(([open]) => xml.startsWith(open, at));
      if (!special) continue;
      const close = xml.indexOf(special[1], at + special[0].length);
      if (close < 0) return -1;
      at = close;
    }
  }
  return -1;
}

function isWhiteSpace(c: number): boolean {
  return c === 32 || c === 9 || c === 10 || c === 13;
}

/** The programme elements of a batch document. */
function elementCount(xml: string): number {
  let n = 0;
  for (let at = firstElement(xml, 0, xml.length); at >= 0; at = nextElement(xml, at, xml.length)) n++;
  return n;
}

/**
 * The worker's parser, fed with the document in pieces. One reader and one decoder serve every
 * batch of the document.
 */
export class XMLTVStreamParser {
  private readonly reader = new ProgrammeBatchReader();
  private readonly collector = new ProgrammeCollector();
  private readonly add = (program: Program) => this.collector.add(program);
  private readonly splitter = new ProgrammeByteSplitter((bytes, prelude) =>
    this.reader.read(batchDocument(bytes, prelude), this.add),
  );
  private readonly encoder = new TextEncoder();
  // A piece may end inside a surrogate pair; its first half waits for the next piece.
  private pendingHigh = '';

  get count(): number {
    return this.collector.count;
  }

  push(piece: string): void {
    piece = this.pendingHigh + piece;
    this.pendingHigh = '';
    const last = piece.charCodeAt(piece.length - 1);
    if (last >= 0xd800 && last <= 0xdbff) {
      this.pendingHigh = piece.slice(-1);
      piece = piece.slice(0, -1);
    }
    this.splitter.push(this.encoder.encode(piece));
  }

  finish(): ProgramMap {
    if (this.pendingHigh) this.splitter.push(this.encoder.encode(this.pendingHigh));
    this.pendingHigh = '';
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
