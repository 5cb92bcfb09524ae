import zlib from 'node:zlib';
import { describe, expect, test, vi } from 'vitest';
import {
  Inflate,
  InflateError,
  InflateLimitError,
  crc32,
  inflateBytes,
  inflateBytesInSlices,
  type InflateFormat,
} from './inflate';

// node's zlib is the oracle: what it inflates, ours inflates the same; what it rejects, ours
// rejects. Where the two part, ours does as `gzip -d` does: bytes after the last gzip member that
// start no member are read past and the data kept (zlib rejects most of them), and bytes after
// the end of a raw stream fail (zlib leaves them unread).

function rng(seed: number) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 4294967296;
  };
}

function randomBytes(n: number, seed: number): Buffer {
  const next = rng(seed);
  const out = Buffer.alloc(n);
  for (let i = 0; i < n; i++) out[i] = (next() * 256) | 0;
  return out;
}

/** Guide-like text: repeats near and far, some of it random. */
function guideText(programmes: number, seed = 3): Buffer {
  const next = rng(seed);
  const words = ['news', 'Café', 'weather', '東京', 'sport', 'Москва', 'film', 'drama'];
  let s = '<?xml version="1.0"?>\n<tv>\n';
  for (let i = 0; i < programmes; i++) {
    const w = () => words[(next() * words.length) | 0];
    s += `<programme start="2026${(next() * 1e10).toFixed(0)} +0000" channel="ch${(next() * 300) | 0}">`;
    s += `<title lang="en">${w()} ${w()}</title><desc>${w()} ${w()} ${w()} ${(next() * 1e6) | 0}</desc></programme>\n`;
  }
  return Buffer.from(s + '</tv>\n');
}

/** Everything `inflater` hands on for `input` fed in pieces whose sizes `size()` picks. */
function feed(format: InflateFormat, input: Uint8Array, size: () => number, pieceBytes?: number): Buffer {
  const inflater = new Inflate(format, { pieceBytes });
  const out: Buffer[] = [];
  const drain = () => {
    for (let p = inflater.read(); p; p = inflater.read()) out.push(Buffer.from(p));
  };
  for (let at = 0; at < input.length;) {
    const n = Math.max(1, size());
    inflater.push(input.subarray(at, at + n));
    at += n;
    drain();
  }
  inflater.end();
  drain();
  expect(inflater.done).toBe(true);
  return Buffer.concat(out);
}

// --------------------------------------------------------------- hand-made streams

/** Bits written lowest first, as deflate packs them. */
class Bits {
  private bytes: number[] = [];
  private acc = 0;
  private n = 0;
  put(value: number, bits: number): this {
    for (let i = 0; i < bits; i++) {
      this.acc |= ((value >>> i) & 1) << this.n;
      if (++this.n === 8) {
        this.bytes.push(this.acc);
        this.acc = 0;
        this.n = 0;
      }
    }
    return this;
  }
  /** A Huffman code: sent from its first (highest) bit. */
  code(value: number, bits: number): this {
    for (let i = bits - 1; i >= 0; i--) this.put((value >>> i) & 1, 1);
    return this;
  }
  done(): Buffer {
    return Buffer.from(this.n ? [...this.bytes, this.acc] : this.bytes);
  }
}

/** Fixed-code symbols: a literal or length symbol (0-287), or a distance code as ['d', code]. */
function fixedBlock(symbols: Array<number | ['d', number] | ['x', number, number]>, last = true): Buffer {
  const b = new Bits().put(last ? 1 : 0, 1).put(1, 2);
  for (const s of symbols) {
    if (Array.isArray(s)) {
      if (s[0] === 'd') b.code(s[1], 5);
      else b.put(s[1], s[2]); // extra bits
    } else if (s < 144) b.code(0x30 + s, 8);
    else if (s < 256) b.code(0x190 + s - 144, 9);
    else if (s < 280) b.code(s - 256, 7);
    else b.code(0xc0 + s - 280, 8);
  }
  return b.done();
}

/**
 * A dynamic block header with the code-length code {0, 1, 2, 18} all of two bits (codes 00, 01,
 * 10, 11 for 0, 1, 2, 18), then `lengths` sent as they are (runs of zeros as 18 where long).
 */
function dynamicHeader(nlen: number, ndist: number, lengths: number[], clLengths?: number[]): Bits {
  const b = new Bits().put(1, 1).put(2, 2);
  b.put(nlen - 257, 5).put(ndist - 1, 5);
  // Code length code lengths in their sending order: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15.
  const order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];
  const cl = clLengths ?? order.map((sym) => (sym === 0 || sym === 1 || sym === 2 || sym === 18 ? 2 : 0));
  b.put(cl.length - 4, 4);
  for (const l of cl) b.put(l, 3);
  const codeOf: Record<number, number> = { 0: 0, 1: 1, 2: 2, 18: 3 };
  for (let i = 0; i < lengths.length;) {
    let run = 1;
    while (lengths[i] === 0 && lengths[i + run] === 0 && run < 138) run++;
    if (lengths[i] === 0 && run >= 11) {
      b.code(codeOf[18], 2).put(run - 11, 7);
      i += run;
    } else {
      b.code(codeOf[lengths[i]], 2);
      i++;
    }
  }
  return b;
}

/** A gzip member around `raw` deflate data with the header fields given. */
function gzipMember(
  raw: Buffer,
  data: Buffer,
  fields: { extra?: Buffer; name?: string; comment?: string; headerCrc?: boolean | number } = {},
): Buffer {
  let flags = 0;
  const parts: Buffer[] = [];
  if (fields.extra) {
    flags |= 4;
    parts.push(Buffer.from([fields.extra.length & 0xff, fields.extra.length >> 8]), fields.extra);
  }
  if (fields.name !== undefined) {
    flags |= 8;
    parts.push(Buffer.from(fields.name + '\0', 'latin1'));
  }
  if (fields.comment !== undefined) {
    flags |= 16;
    parts.push(Buffer.from(fields.comment + '\0', 'latin1'));
  }
  if (fields.headerCrc !== undefined) flags |= 2;
  let header = Buffer.concat([Buffer.from([0x1f, 0x8b, 8, flags, 1, 2, 3, 4, 0, 3]), ...parts]);
  if (fields.headerCrc !== undefined) {
    const check = typeof fields.headerCrc === 'number' ? fields.headerCrc : zlib.crc32(header) & 0xffff;
    header = Buffer.concat([header, Buffer.from([check & 0xff, check >> 8])]);
  }
  const trailer = Buffer.alloc(8);
  trailer.writeUInt32LE(zlib.crc32(data), 0);
  trailer.writeUInt32LE(data.length >>> 0, 4);
  return Buffer.concat([header, raw, trailer]);
}

const TEXT = guideText(3000);
/** 32 KB of random bytes twice: the second half is one back-reference of the whole window. */
const WINDOW_TWICE = (() => {
  const r = randomBytes(32_768, 9);
  return Buffer.concat([r, r, r.subarray(0, 5000)]);
})();

// --------------------------------------------------------------- good streams

describe('inflates what zlib wrote', () => {
  const cases: Array<[string, InflateFormat, Buffer, Buffer]> = [
    ['empty gzip', 'gzip', zlib.gzipSync(Buffer.alloc(0)), Buffer.alloc(0)],
    ['empty raw stream', 'deflate-raw', zlib.deflateRawSync(Buffer.alloc(0)), Buffer.alloc(0)],
    [
      'stored blocks (level 0, over 64 KB)',
      'gzip',
      zlib.gzipSync(TEXT.subarray(0, 200_000), { level: 0 }),
      TEXT.subarray(0, 200_000),
    ],
    ['fixed Huffman blocks', 'deflate-raw', zlib.deflateRawSync(TEXT, { strategy: zlib.constants.Z_FIXED }), TEXT],
    ['dynamic blocks, level 9', 'gzip', zlib.gzipSync(TEXT, { level: 9 }), TEXT],
    ['dynamic blocks, level 1', 'deflate-raw', zlib.deflateRawSync(TEXT, { level: 1 }), TEXT],
    ['Huffman only', 'deflate-raw', zlib.deflateRawSync(TEXT, { strategy: zlib.constants.Z_HUFFMAN_ONLY }), TEXT],
    [
      'runs (distance 1, overlapping copies)',
      'gzip',
      zlib.gzipSync(Buffer.alloc(300_000, 0x41), { strategy: zlib.constants.Z_RLE }),
      Buffer.alloc(300_000, 0x41),
    ],
    ['random bytes (stored by zlib)', 'gzip', zlib.gzipSync(randomBytes(100_000, 5)), randomBytes(100_000, 5)],
    ['distances of the whole window', 'deflate-raw', zlib.deflateRawSync(WINDOW_TWICE, { level: 9 }), WINDOW_TWICE],
    // A sync flush leaves an empty stored block; the second part is a stream's further blocks.
    [
      'flushed pieces (an empty stored block between)',
      'deflate-raw',
      Buffer.concat([
        zlib.deflateRawSync(TEXT.subarray(0, 5000), { finishFlush: zlib.constants.Z_SYNC_FLUSH }),
        zlib.deflateRawSync(TEXT.subarray(5000, 9000)),
      ]),
      TEXT.subarray(0, 9000),
    ],
    [
      'gzip header with extra field, name, comment and header CRC',
      'gzip',
      gzipMember(zlib.deflateRawSync(TEXT), TEXT, {
        extra: Buffer.from('ab\x02\x00xy'),
        name: 'guide.xml',
        comment: 'c',
        headerCrc: true,
      }),
      TEXT,
    ],
    [
      'a fixed block with a copy reaching back to the first byte',
      'deflate-raw',
      fixedBlock([0x61, 0x62, 257, ['d', 1], 256]),
      Buffer.from('ababa'),
    ],
  ];

  test.each(cases)('%s', (_what, format, bytes, expected) => {
    // zlib agrees on the expectation, so the case says what it means to.
    const oracle = format === 'gzip' ? zlib.gunzipSync(bytes) : zlib.inflateRawSync(bytes);
    expect(oracle.equals(expected)).toBe(true);
    expect(Buffer.from(inflateBytes(bytes, format)).equals(expected)).toBe(true);
    // Small output pieces move the window often; each piece is at least its size but the last.
    for (const pieceBytes of [1, 1000, 40_000]) {
      const inflater = new Inflate(format, { pieceBytes });
      inflater.push(bytes);
      inflater.end();
      const pieces: Uint8Array[] = [];
      for (let p = inflater.read(); p; p = inflater.read()) pieces.push(p);
      expect(Buffer.concat(pieces).equals(expected)).toBe(true);
      expect(pieces.slice(0, -1).every((p) => p.length >= pieceBytes)).toBe(true);
      expect(pieces.every((p) => p.byteOffset === 0 && p.byteLength === p.buffer.byteLength)).toBe(true);
    }
  });

  test('input in pieces of every size from one byte up reads the same', () => {
    const gzip = zlib.gzipSync(TEXT.subarray(0, 60_000));
    const expected = TEXT.subarray(0, 60_000);
    // One byte at a time: every header, table and symbol cut at every bit position.
    expect(feed('gzip', gzip, () => 1, 4096).equals(expected)).toBe(true);
    for (const seed of [1, 2, 3, 4, 5]) {
      const next = rng(seed);
      const max = [3, 17, 300, 5000, 70_000][seed - 1];
      expect(feed('gzip', gzip, () => 1 + ((next() * max) | 0), 1 + ((next() * 50_000) | 0)).equals(expected)).toBe(
        true,
      );
    }
    const raw = zlib.deflateRawSync(WINDOW_TWICE);
    expect(feed('deflate-raw', raw, () => 7, 777).equals(WINDOW_TWICE)).toBe(true);
  });

  test('a long queue of input pushed before any read reads the same', () => {
    const data = Buffer.concat([randomBytes(1_500_000, 4), TEXT]); // stored blocks, then Huffman
    const gzip = zlib.gzipSync(data);
    const inflater = new Inflate('gzip', { pieceBytes: 300_000 });
    for (let at = 0; at < gzip.length; at += 50_000) inflater.push(gzip.subarray(at, at + 50_000));
    inflater.end();
    const pieces: Uint8Array[] = [];
    for (let p = inflater.read(); p; p = inflater.read()) pieces.push(p);
    expect(Buffer.concat(pieces).equals(data)).toBe(true);
  });

  test('random data of many sizes and levels, fed in random pieces', () => {
    const next = rng(42);
    for (let i = 0; i < 40; i++) {
      const size = (next() * 20_000) | 0;
      const data = next() < 0.5 ? randomBytes(size, i + 1) : guideText((size / 150) | 0, i + 1);
      const level = (next() * 10) | 0;
      const gzip = zlib.gzipSync(data, { level });
      expect(feed('gzip', gzip, () => 1 + ((next() * 2000) | 0), 1 + ((next() * 9000) | 0)).equals(data)).toBe(true);
    }
  });

  test('read gives null until more input comes, then goes on', () => {
    const gzip = zlib.gzipSync(TEXT);
    const inflater = new Inflate('gzip', { pieceBytes: 1 << 20 });
    inflater.push(gzip.subarray(0, 100));
    expect(inflater.read()).toBeNull();
    expect(inflater.done).toBe(false);
    inflater.push(gzip.subarray(100));
    expect(inflater.read()).toBeNull(); // under a piece, and the end not yet known
    inflater.end();
    expect(Buffer.from(inflater.read()!).equals(TEXT)).toBe(true);
    expect(inflater.read()).toBeNull();
    expect(inflater.done).toBe(true);
    expect(() => inflater.push(gzip)).toThrow();
  });
});

// --------------------------------------------------------------- bad streams

describe('fails cleanly on bytes that are not a whole stream', () => {
  const good = zlib.gzipSync(TEXT.subarray(0, 20_000));
  const changed = (bytes: Buffer, at: number, value: number) => {
    const copy = Buffer.from(bytes);
    copy[at < 0 ? copy.length + at : at] = value;
    return copy;
  };
  /** Lengths of the 257 literal/length symbols: those given, the others 0. */
  const litLengths = (set: Record<number, number>) => Array.from({ length: 257 }, (_, i) => set[i] ?? 0);

  const cases: Array<[string, InflateFormat, Buffer, RegExp, 'zlib rejects' | 'the platform rejects']> = [
    ['block type 3', 'deflate-raw', new Bits().put(1, 1).put(3, 2).done(), /invalid block type/, 'zlib rejects'],
    [
      'stored length and its complement disagree',
      'deflate-raw',
      Buffer.from([1, 5, 0, 0xfa, 0xfe, 1, 2, 3, 4, 5]),
      /stored block lengths/,
      'zlib rejects',
    ],
    ['more than 286 length codes', 'deflate-raw', dynamicHeader(288, 1, []).done(), /too many length/, 'zlib rejects'],
    [
      'over-subscribed code length code',
      'deflate-raw',
      dynamicHeader(257, 1, [], new Array(19).fill(1)).done(),
      /code lengths set/,
      'zlib rejects',
    ],
    [
      'incomplete code length code',
      'deflate-raw',
      dynamicHeader(257, 1, [], [0, 0, 0, 2]).done(),
      /code lengths set/,
      'zlib rejects',
    ],
    [
      'a repeat of the previous length first',
      'deflate-raw',
      dynamicHeader(257, 1, [], [2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2]).code(3, 2).put(0, 2).done(),
      /bit length repeat/,
      'zlib rejects',
    ],
    [
      'zeros repeated past the last length',
      'deflate-raw',
      (() => {
        const b = dynamicHeader(257, 1, litLengths({ 0: 1, 256: 1 }).slice(0, 250));
        return b.code(3, 2).put(127, 7).done();
      })(),
      /bit length repeat/,
      'zlib rejects',
    ],
    [
      'no end-of-block code',
      'deflate-raw',
      dynamicHeader(257, 1, [...litLengths({ 0: 1, 1: 1 }), 0]).done(),
      /end-of-block/,
      'zlib rejects',
    ],
    [
      'over-subscribed literal/length code',
      'deflate-raw',
      dynamicHeader(257, 1, [...litLengths({ 0: 1, 1: 1, 256: 1 }), 0]).done(),
      /literal\/lengths set/,
      'zlib rejects',
    ],
    [
      'incomplete literal/length code',
      'deflate-raw',
      dynamicHeader(257, 1, [...litLengths({ 0: 2, 256: 2 }), 0]).done(),
      /literal\/lengths set/,
      'zlib rejects',
    ],
    [
      'over-subscribed distance code',
      'deflate-raw',
      dynamicHeader(257, 3, [...litLengths({ 0: 1, 256: 1 }), 1, 1, 1]).done(),
      /distances set/,
      'zlib rejects',
    ],
    // A single one-bit code is allowed; the other bit value is no code.
    [
      'the missing half of a one-code literal/length code',
      'deflate-raw',
      dynamicHeader(257, 1, [...litLengths({ 256: 1 }), 0])
        .put(1, 1)
        .done(),
      /invalid literal\/length code/,
      'zlib rejects',
    ],
    [
      'a copy from before the first byte',
      'deflate-raw',
      fixedBlock([0x61, 257, ['d', 1], 256]),
      /too far back/,
      'zlib rejects',
    ],
    [
      'distance code 30',
      'deflate-raw',
      fixedBlock([0x61, 257, ['d', 30], 256]),
      /invalid distance code/,
      'zlib rejects',
    ],
    [
      'literal/length code 286',
      'deflate-raw',
      fixedBlock([0x61, 286, 256]),
      /invalid literal\/length code/,
      'zlib rejects',
    ],
    [
      'a raw stream cut off',
      'deflate-raw',
      zlib.deflateRawSync(TEXT).subarray(0, 5000),
      /unexpected end/,
      'zlib rejects',
    ],
    ['no final block', 'deflate-raw', fixedBlock([0x61, 256], false), /unexpected end/, 'zlib rejects'],
    ['empty gzip input', 'gzip', Buffer.alloc(0), /no data/, 'zlib rejects'],
    ['empty raw input', 'deflate-raw', Buffer.alloc(0), /no data/, 'zlib rejects'],
    ['wrong magic', 'gzip', changed(good, 1, 0x8c), /header check/, 'zlib rejects'],
    ['compression method other than deflate', 'gzip', changed(good, 2, 7), /compression method/, 'zlib rejects'],
    ['reserved header flag', 'gzip', changed(good, 3, 0x20), /header flags/, 'zlib rejects'],
    [
      'header CRC that does not match',
      'gzip',
      gzipMember(zlib.deflateRawSync(TEXT), TEXT, { name: 'x', headerCrc: 1234 }),
      /header crc/,
      'zlib rejects',
    ],
    [
      'data CRC that does not match',
      'gzip',
      changed(good, -8, good[good.length - 8] ^ 1),
      /data check/,
      'zlib rejects',
    ],
    [
      'length that does not match',
      'gzip',
      changed(good, -4, good[good.length - 4] ^ 1),
      /length check/,
      'zlib rejects',
    ],
    ['cut off in the trailer', 'gzip', good.subarray(0, good.length - 1), /unexpected end/, 'zlib rejects'],
    [
      'cut off in the header name',
      'gzip',
      gzipMember(Buffer.alloc(0), Buffer.alloc(0), { name: 'guide' }).subarray(0, 13),
      /unexpected end/,
      'zlib rejects',
    ],
    [
      'a second member cut off in its header',
      'gzip',
      Buffer.concat([good, zlib.gzipSync('more').subarray(0, 6)]),
      /unexpected end/,
      'zlib rejects',
    ],
    [
      'bytes after the raw stream',
      'deflate-raw',
      Buffer.concat([zlib.deflateRawSync('x'), Buffer.from('junk')]),
      /after the end/,
      'the platform rejects',
    ],
  ];

  test.each(cases)('%s', (_what, format, bytes, message, who) => {
    if (who === 'zlib rejects') {
      expect(() =>
        format === 'gzip'
          ? zlib.gunzipSync(bytes)
          : zlib.inflateRawSync(bytes, { finishFlush: zlib.constants.Z_FINISH }),
      ).toThrow();
    }
    expect(() => inflateBytes(bytes, format)).toThrow(message);
    // Fed a byte at a time it fails the same way, and stays failed.
    const inflater = new Inflate(format);
    let failure: unknown;
    try {
      for (const b of bytes) {
        inflater.push(Uint8Array.of(b));
        while (inflater.read());
      }
      inflater.end();
      while (inflater.read());
    } catch (err) {
      failure = err;
    }
    expect(failure).toBeInstanceOf(InflateError);
    expect((failure as Error).message).toMatch(message);
    expect(() => inflater.read()).toThrow(failure as Error);
  });

  test('a stream cut off anywhere fails, whatever the cut', () => {
    const small = zlib.gzipSync(TEXT.subarray(0, 3000), { level: 9 });
    for (let cut = 0; cut < small.length; cut++) {
      expect(() => inflateBytes(small.subarray(0, cut), 'gzip'), `cut at ${cut}`).toThrow(InflateError);
    }
  });

  test('changed bytes fail or read as zlib reads them, never anything else', () => {
    const raw = zlib.deflateRawSync(TEXT.subarray(0, 8000));
    const next = rng(7);
    for (let i = 0; i < 3000; i++) {
      const bytes = Buffer.from(raw);
      for (let k = 1 + ((next() * 3) | 0); k > 0; k--) bytes[(next() * bytes.length) | 0] = (next() * 256) | 0;
      let expected: Buffer | null = null;
      try {
        expected = zlib.inflateRawSync(bytes, { finishFlush: zlib.constants.Z_FINISH });
      } catch {
        expected = null;
      }
      let got: Buffer | null = null;
      try {
        got = Buffer.from(inflateBytes(bytes, 'deflate-raw'));
      } catch (err) {
        expect(err).toBeInstanceOf(InflateError);
        // zlib leaves bytes after the end unread; we reject them.
        if (expected) expect((err as Error).message).toMatch(/after the end/);
      }
      if (got) expect(expected && got.equals(expected)).toBe(true);
    }
  });
});

describe('gzip as gzip -d reads it', () => {
  const parts = [TEXT.subarray(0, 9000), Buffer.alloc(0), TEXT.subarray(9000, 30_000), WINDOW_TWICE];
  const members = Buffer.concat(parts.map((p, i) => zlib.gzipSync(p, { level: 1 + i * 2 })));
  const whole = Buffer.concat(parts);

  test.each([
    ['members one after another', members],
    ['members and zero padding', Buffer.concat([members, Buffer.alloc(1000)])],
  ])('%s read whole, in pieces of any size', (_what, bytes) => {
    expect(zlib.gunzipSync(bytes).equals(whole)).toBe(true);
    expect(Buffer.from(inflateBytes(bytes, 'gzip')).equals(whole)).toBe(true);
    for (const size of [1, 2, 7, 4096])
      expect(feed('gzip', bytes, () => size, 1000).equals(whole), `${size}`).toBe(true);
  });

  test.each([
    ['a newline', Buffer.from('\n')],
    ['text', Buffer.from('junk\r\n')],
    ['zero padding, then text', Buffer.concat([Buffer.alloc(5), Buffer.from('x')])],
    ['bytes that start with 1f but no member', Buffer.from([0x1f, 0x8c, 8, 0, 0, 0, 0, 0, 0, 3])],
  ])('%s after the last member is read past, the data kept and the bytes said once', (_what, after) => {
    const bytes = Buffer.concat([members, after]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      expect(Buffer.from(inflateBytes(bytes, 'gzip')).equals(whole)).toBe(true);
      expect(warn).toHaveBeenCalledTimes(1);
      for (const size of [1, 2, 7, 4096]) {
        expect(feed('gzip', bytes, () => size, 1000).equals(whole), `${size}`).toBe(true);
      }
      expect(warn).toHaveBeenCalledTimes(5);
    } finally {
      warn.mockRestore();
    }
  });

  test('a reference into the member before fails', () => {
    // A member's stream stands alone: its first match may not reach into the one before.
    const second = gzipMember(fixedBlock([257, ['d', 0], 256]), Buffer.from('aaa'));
    expect(() => inflateBytes(Buffer.concat([zlib.gzipSync('aaaa'), second]), 'gzip')).toThrow(/too far back/);
  });

  test('the limit counts every member', () => {
    expect(() => inflateBytes(members, 'gzip', whole.length - 1)).toThrow(InflateLimitError);
    expect(inflateBytes(members, 'gzip', whole.length).length).toBe(whole.length);
  });

  test('with keepTruncated, a stream cut off anywhere gives what arrived whole', () => {
    const first = zlib.gzipSync(TEXT.subarray(0, 3000));
    const small = Buffer.concat([first, zlib.gzipSync(TEXT.subarray(3000, 5000))]);
    const data = TEXT.subarray(0, 5000);
    let longest = 0;
    for (let cut = 1; cut <= small.length; cut++) {
      const inflater = new Inflate('gzip', { keepTruncated: true, pieceBytes: 512 });
      inflater.push(small.subarray(0, cut));
      inflater.end();
      const out: Buffer[] = [];
      for (let p = inflater.read(); p; p = inflater.read()) out.push(Buffer.from(p));
      const got = Buffer.concat(out);
      expect(inflater.done).toBe(true);
      // Cut between the members, the stream is whole: one member.
      expect(inflater.truncated, `cut at ${cut}`).toBe(cut !== first.length && cut < small.length);
      expect(got.equals(data.subarray(0, got.length)), `cut at ${cut}`).toBe(true);
      expect(got.length).toBeGreaterThanOrEqual(longest);
      longest = got.length;
    }
    expect(longest).toBe(data.length);
    // Bytes that are not a stream still fail; no input at all is still no stream.
    const bad = new Inflate('gzip', { keepTruncated: true });
    bad.push(Buffer.from('<tv>'));
    bad.end();
    expect(() => bad.read()).toThrow(InflateError);
    const none = new Inflate('gzip', { keepTruncated: true });
    none.end();
    expect(() => none.read()).toThrow(/no data/);
  });
});

describe('faults that are not the stream', () => {
  test('pass on as they are, not as InflateError', () => {
    const input = new Uint8Array(zlib.gzipSync(TEXT));
    const inflater = new Inflate('gzip');
    inflater.push(input);
    // The caller broke the promise to leave its bytes alone: handing the buffer away detaches it.
    structuredClone(input.buffer, { transfer: [input.buffer] });
    let failure: unknown;
    try {
      inflater.read();
    } catch (err) {
      failure = err;
    }
    expect(failure).toBeInstanceOf(TypeError);
    expect(failure).not.toBeInstanceOf(InflateError);
    expect(() => inflater.read()).toThrow(failure as Error);
  });
});

describe('output limit', () => {
  const zeros = Buffer.alloc(5_000_000);
  const bomb = zlib.gzipSync(zeros, { level: 9 });

  test.each([
    ['far under the output', 1_000_000, false],
    ['one byte under it', zeros.length - 1, true],
    ['the output exactly', zeros.length, null],
  ])('a limit %s', (_what, limit, justUnder) => {
    if (justUnder === null) {
      expect(inflateBytes(bomb, 'gzip', limit).length).toBe(zeros.length);
      return;
    }
    expect(() => inflateBytes(bomb, 'gzip', limit)).toThrow(InflateLimitError);
    // Pieces handed on before the failure stay within the limit.
    const inflater = new Inflate('gzip', { limit, pieceBytes: 100_000 });
    inflater.push(bomb);
    inflater.end();
    let total = 0;
    expect(() => {
      for (let p = inflater.read(); p; p = inflater.read()) total += p.length;
    }).toThrow(InflateLimitError);
    expect(total).toBeLessThanOrEqual(limit);
    if (justUnder) expect(total).toBeGreaterThan(limit - 200_000);
  });
});

test('crc32 matches zlib over every length and alignment of its steps', () => {
  const data = randomBytes(400, 11);
  for (const shift of [0, 1, 2, 3]) {
    // A view that starts off a word boundary, as the pieces of a larger buffer do.
    const view = data.subarray(shift);
    for (let from = 0; from < 9; from++) {
      for (let to = from; to <= from + 200; to++) {
        const expected = zlib.crc32(view.subarray(from, to));
        expect(crc32(view, from, to)).toBe(expected);
        // Continued from an earlier part, as the inflater sums its pieces.
        const mid = (from + to) >> 1;
        expect(crc32(view, mid, to, crc32(view, from, mid))).toBe(expected);
      }
    }
  }
});

describe('whole inflates one after another', () => {
  // Each whole inflate works in the memory the one before it left: nothing of an earlier body,
  // nor of one that failed half-way, may show in a later one, and two at once never share it.
  const big = zlib.gzipSync(guideText(30_000));
  const small = zlib.deflateRawSync(guideText(50, 9));
  const broken = Buffer.from(big.subarray(0, big.length >> 1));

  test('each gives what zlib gives, after a larger one, after a failed one', () => {
    const runs: Array<[InflateFormat, Buffer]> = [
      ['gzip', big],
      ['deflate-raw', small],
      ['gzip', broken],
      ['deflate-raw', small],
      ['gzip', big],
    ];
    for (const [format, bytes] of runs) {
      const expected =
        bytes === broken ? null : format === 'gzip' ? zlib.gunzipSync(bytes) : zlib.inflateRawSync(bytes);
      if (!expected) expect(() => inflateBytes(bytes, format)).toThrow(InflateError);
      else expect(Buffer.from(inflateBytes(bytes, format)).equals(expected)).toBe(true);
    }
  });

  test('one that pauses between pieces shares nothing with one run in its pause', async () => {
    const slow = inflateBytesInSlices(big, 'gzip', Infinity, 0);
    expect(Buffer.from(inflateBytes(small, 'deflate-raw')).equals(zlib.inflateRawSync(small))).toBe(true);
    expect(Buffer.from(await slow).equals(zlib.gunzipSync(big))).toBe(true);
  });
});
