// The quality tags of a channel name ("4K", "HEVC", "60fps", …) in a fixed order.

export const QUALITY_TAGS: ReadonlyArray<{ label: string; pattern: RegExp }> = [
  ['8K', '8K'],
  ['4K', '4K'],
  ['UHD', 'UHD'],
  ['FHD', 'FHD'],
  ['HD', 'HD'],
  ['SD', 'SD'],
  ['Ultra RAW', 'Ultra\\s*Raw'],
  ['RAW', 'RAW'],
  ['HEVC', 'HEVC'],
  ['H.265', 'H\\.?265'],
  ['H.264', 'H\\.?264'],
  ['60fps', '60\\s?fps'],
  ['50fps', '50\\s?fps'],
  ['30fps', '30\\s?fps'],
  ['HDR10', 'HDR10'],
  ['HDR', 'HDR'],
  ['Dolby', 'Dolby(?:\\s*(?:Audio|Atmos|Vision|Digital))?'],
  ['Atmos', 'Atmos'],
  ['Multi-Sub', 'Multi[\\s-]?Sub'],
  ['Dual Audio', 'Dual[\\s-]?Audio'],
  ['PPV', 'PPV|Pay.Per.View'],
  ['VIP', 'VIP'],
].map(([label, body]) => ({ label, pattern: new RegExp('\\b(?:' + body + ')\\b', 'i') }));

/** Tags that, once found, keep a later row's label out. */
const SUPPRESSED_BY: Readonly<Record<string, readonly string[]>> = {
  HD: ['FHD', 'UHD', '4K', '8K'],
  UHD: ['4K', '8K'],
  RAW: ['Ultra RAW'],
  HDR: ['HDR10'],
};

// Every row's match begins, at a word boundary, with one of these words. One scan
// for them picks the rows worth testing (longer words first, so "HDR" is not read as "HD").
const TAG_START =
  /\b(?:8K|4K|UHD|FHD|HDR|HD|SD|Ultra|RAW|HEVC|H\.?26[45]|[653]0\s?fps|Dolby|Atmos|Multi|Dual|PPV|Pay|VIP)/gi;

/** The rows (as bits of a mask) whose match can begin with the start word. */
function rowsStartingWith(word: string): number {
  const w = word.toLowerCase().replace(/\s/g, '');
  if (w === 'hdr') return (1 << 14) | (1 << 15);
  if (w.startsWith('h') && w.endsWith('265')) return 1 << 9;
  if (w.startsWith('h') && w.endsWith('264')) return 1 << 10;
  if (w.endsWith('fps')) return 1 << (w.startsWith('6') ? 11 : w.startsWith('5') ? 12 : 13);
  if (w === 'pay') return 1 << 20;
  const index = QUALITY_TAGS.findIndex((row) => row.label.toLowerCase().split(/[ -]/)[0] === w);
  return index < 0 ? 0 : 1 << index;
}

// Keyed by the start word as written; its few letter-case variants each get an entry.
const rowsByStartWord = new Map<string, number>();

export function extractQualityTags(text: string): string[] {
  TAG_START.lastIndex = 0;
  let rows = 0;
  for (let hit = TAG_START.exec(text); hit; hit = TAG_START.exec(text)) {
    let mask = rowsByStartWord.get(hit[0]);
    if (mask === undefined) {
      mask = rowsStartingWith(hit[0]);
      rowsByStartWord.set(hit[0], mask);
    }
    rows |= mask;
  }
  if (rows === 0) return [];
  const tags: string[] = [];
  for (let r = 0; r < QUALITY_TAGS.length; r++) {
    if ((rows & (1 << r)) === 0) continue;
    const { label, pattern } = QUALITY_TAGS[r];
    if (tags.includes(label) || !pattern.test(text)) continue;
    const blockers = SUPPRESSED_BY[label];
    if (blockers && blockers.some((b) => tags.includes(b))) continue;
    tags.push(label);
  }
  return tags;
}
