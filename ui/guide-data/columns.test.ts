import { describe, expect, test } from 'vitest';
import {
  TableStrings,
  decodePacked,
  encodePacked,
  packPrograms,
  packedChannels,
  packedProgram,
  packedTransfer,
  unpackPrograms,
  withUtf8Text,
} from './columns';
import type { Program } from './types';

const programs: Program[] = [
  { id: 'a-1', channelId: 'a', title: 'T', description: 'd', startTime: 1, endTime: 2, category: 'News' },
  { id: 'a--5', channelId: 'a', title: 'No Title', startTime: -5, endTime: 2 },
  { id: 'b-3', channelId: 'b', title: 'Ελλάδα 東京 😀', startTime: 3, endTime: 3, category: 'Kids' },
  { id: 'a-1.5', channelId: 'a', title: 'T', description: 'News', startTime: 1.5, endTime: 9 },
];
const asMap = (list: Program[]) => {
  const map = new Map<string, Program[]>();
  for (const p of list) map.set(p.channelId, [...(map.get(p.channelId) ?? []), p]);
  return map;
};

describe('packed programmes', () => {
  test('survive a hand-over between threads grouped by channel, absent fields left absent', () => {
    const packed = packPrograms(programs);
    const moved = structuredClone(packed, { transfer: packedTransfer(packed) });
    const back = unpackPrograms(moved);
    expect(back).toEqual(asMap(programs));
    expect(Object.keys(back.get('a')![1])).toEqual(['id', 'channelId', 'title', 'startTime', 'endTime']);
    expect(packedChannels(moved)).toEqual(['a', 'b']);
  });

  test('build each programme with its fields in their usual order and its id from channel and start', () => {
    const back = unpackPrograms(packPrograms(programs));
    expect(Object.keys(back.get('a')![0])).toEqual([
      'id',
      'channelId',
      'title',
      'startTime',
      'endTime',
      'description',
      'category',
    ]);
    expect([...back.values()].flat().map((p) => p.id)).toEqual(['a-1', 'a--5', 'a-1.5', 'b-3']);
  });

  test('store each distinct channel, title and category once', () => {
    const packed = packPrograms(programs);
    // '', a, T, d, News, No Title, b, the Greek title, Kids, and the second description 'News'
    expect(packed.ends.length).toBe(10);
  });

  // Titles that a cheap hash cannot tell apart, and more of them than the table starts with:
  // every programme still reads back as written, and repeats are still stored once.
  test.each([
    // Some of these are stored twice: never more strings than programmes.
    [
      'titles alike but for characters in between',
      (i: number) => `Match ${String(i).padStart(5, '0')}x of the season`,
      0,
    ],
    ['more distinct titles than the table starts with', (i: number) => `Title ${i}`, 1 + 7 + 3_000],
  ])('%s', (_name, title, strings) => {
    const list: Program[] = [];
    for (let i = 0; i < 6_000; i++) {
      const channelId = 'c' + (i % 7);
      // Each title twice, on two channels: the second use shares the first's text.
      const t = title(i >> 1);
      list.push({ id: `${channelId}-${i}`, channelId, title: t, startTime: i, endTime: i + 1 });
    }
    const packed = packPrograms(list);
    expect(unpackPrograms(decodePacked(encodePacked(packed))!)).toEqual(asMap(list));
    if (strings) expect(packed.ends.length).toBe(strings);
    else expect(packed.ends.length).toBeLessThan(1 + 7 + list.length);
  });

  test('survive the byte form, including text outside ASCII', () => {
    const back = decodePacked(encodePacked(packPrograms(programs)));
    expect(back && unpackPrograms(back)).toEqual(asMap(programs));
  });

  // Parts are written with each string's byte end, so that reading one back decodes no text
  // until a string is read; parts of the older form (no byte ends) still read, their text kept
  // as bytes when it is all ASCII and decoded whole when not. Each reads back the same, after a
  // hand-over too, and writes the same bytes again.
  const olderForm = (raw: Uint8Array) => {
    const [, count, strings] = new Uint32Array(raw.slice(0, 16).buffer);
    const byteEndsAt = 16 + count * 32 + strings * 4;
    const old = new Uint8Array(raw.length - strings * 4);
    old.set(raw.subarray(0, byteEndsAt));
    old.set(raw.subarray(byteEndsAt + strings * 4), byteEndsAt);
    new Uint32Array(old.buffer, 0, 1)[0] = 0x56475031;
    return old;
  };
  const ascii = programs.filter((p) => p.channelId === 'a');
  const long = [
    { ...programs[2], title: 'Ελλάδα '.repeat(20) },
    { ...programs[0], title: 'Long '.repeat(40) },
  ];
  test.each<[string, Program[], boolean, 'bytes' | 'text']>([
    ['ASCII text', ascii, false, 'bytes'],
    ['text outside ASCII, astral characters among it', programs, false, 'bytes'],
    ['strings longer than a short one', long, false, 'bytes'],
    ['ASCII text, older form', ascii, true, 'bytes'],
    ['text outside ASCII, older form', programs, true, 'text'],
  ])('%s reads back the same', (_name, list, older, kept) => {
    const raw = encodePacked(packPrograms(list));
    // Bytes that fill their buffer are taken over by the batch (and moved with it).
    const back = decodePacked(older ? olderForm(raw) : raw.slice())!;
    expect(back.utf8 ? 'bytes' : 'text').toBe(kept);
    const moved = structuredClone(back, { transfer: packedTransfer(back) });
    expect(unpackPrograms(moved)).toEqual(asMap(list));
    expect(packedChannels(moved)).toEqual([...asMap(list).keys()]);
    expect(encodePacked(moved)).toEqual(raw);
  });

  // A helper hands its batches on with the text as UTF-8 bytes; the first programme built from
  // one decodes its text whole, and the bytes go.
  test.each<[string, Program[]]>([
    ['ASCII text', ascii],
    ['text outside ASCII, astral characters among it', programs],
    ['strings longer than a short one', long],
  ])('%s handed on as bytes reads and writes the same', (_name, list) => {
    const packed = packPrograms(list);
    const part = encodePacked(packed);
    const bytes = withUtf8Text(packed);
    expect([bytes.text, bytes.utf8!.bytes.length > 0]).toEqual(['', true]);
    const moved = structuredClone(bytes, { transfer: packedTransfer(bytes) });
    expect(unpackPrograms(moved)).toEqual(asMap(list));
    expect(packedChannels(moved)).toEqual([...asMap(list).keys()]);
    expect(encodePacked(moved)).toEqual(part);
    const strings = new TableStrings(moved);
    expect(strings.packed.utf8).toBeDefined(); // reading keys decodes nothing
    expect(packedProgram(strings, 0, list[0].channelId)).toEqual(list[0]);
    expect([strings.packed.utf8, strings.packed.text]).toEqual([undefined, packed.text]);
  });

  test('read from bytes that fill their buffer, keeping them as the batch without a copy', () => {
    const raw = encodePacked(packPrograms(programs));
    const expected = raw.slice();
    const back = decodePacked(raw)!;
    expect(packedTransfer(back)).toEqual([raw.buffer]);
    const moved = structuredClone(back, { transfer: packedTransfer(back) });
    expect(unpackPrograms(moved)).toEqual(asMap(programs));
    expect(encodePacked(moved)).toEqual(expected);
  });

  test('read from bytes at any offset, handing on only what the batch holds', () => {
    const raw = encodePacked(packPrograms(programs));
    const shifted = new Uint8Array(raw.length + 3);
    shifted.set(raw, 3);
    const back = decodePacked(shifted.subarray(3))!;
    expect(unpackPrograms(back)).toEqual(asMap(programs));
    // The columns (times, fields, both kinds of string ends) and the text's own bytes.
    const handedOn = packedTransfer(back).reduce((n, b) => n + b.byteLength, 0);
    expect(handedOn).toBe(programs.length * (16 + 16) + back.ends.length * 8 + back.utf8!.bytes.length);
  });

  test.each([
    ['too short', (b: Uint8Array) => b.slice(0, 8)],
    ['cut off', (b: Uint8Array) => b.slice(0, b.length - 1)],
    ['wrong mark', (b: Uint8Array) => b.map((x, i) => (i === 0 ? x ^ 1 : x))],
    ['string index out of range', (b: Uint8Array) => b.map((x, i) => (i === 16 + 4 * 16 ? 200 : x))],
    // The second string's byte end (after the header, 4 programmes' columns and 10 string ends).
    ['byte ends out of order', (b: Uint8Array) => b.map((x, i) => (i === 16 + 4 * 32 + 10 * 4 + 4 ? 255 : x))],
  ])('bytes %s decode to null', (_name, spoil) => {
    expect(decodePacked(spoil(encodePacked(packPrograms(programs))))).toBeNull();
  });
});
