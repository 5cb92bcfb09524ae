// Look-alike letters and decorative characters that channel names use for show: small
// capitals, superscripts, letter-like symbols and the like are read as plain letters.

function run(first: number, texts: string): Array<[string, string]> {
  return texts.split(' ').map((t, i) => [String.fromCharCode(first + i), t]);
}

function pairs(list: Array<[number, string]>): Array<[string, string]> {
  return list.map(([cp, t]) => [String.fromCharCode(cp), t]);
}

const SMALL_CAPITALS: Array<[number, string]> = [
  [0x1d00, 'A'],
  [0x0299, 'B'],
  [0x1d04, 'C'],
  [0x1d05, 'D'],
  [0x1d07, 'E'],
  [0xa730, 'F'],
  [0x0262, 'G'],
  [0x029c, 'H'],
  [0x026a, 'I'],
  [0x1d0a, 'J'],
  [0x1d0b, 'K'],
  [0x029f, 'L'],
  [0x1d0d, 'M'],
  [0x0274, 'N'],
  [0x1d0f, 'O'],
  [0x1d18, 'P'],
  [0xa7af, 'Q'],
  [0x0280, 'R'],
  [0xa731, 'S'],
  [0x1d1b, 'T'],
  [0x1d1c, 'U'],
  [0x1d20, 'V'],
  [0x1d21, 'W'],
  [0x028f, 'Y'],
  [0x1d22, 'Z'],
];

const SUPERSCRIPTS: Array<[number, string]> = [
  [0x2070, '0'],
  [0x00b9, '1'],
  [0x00b2, '2'],
  [0x00b3, '3'],
  [0x2074, '4'],
  [0x2075, '5'],
  [0x2076, '6'],
  [0x2077, '7'],
  [0x2078, '8'],
  [0x2079, '9'],
  [0x207a, '+'],
  [0x207b, '-'],
  [0x207c, '='],
  [0x207d, '('],
  [0x207e, ')'],
  [0x2071, 'i'],
  [0x207f, 'n'],
];

export const UNICODE_LOOKALIKES: ReadonlyMap<string, string> = new Map<string, string>([
  ...run(0x02b0, 'h h j r r r r w y'),
  ...run(0x02e0, 'g l s x ?'),
  ...run(
    0x1d2c,
    'A AE B B D E E G H I J K L M N N O OU P R T U W a a a ae b d e e e e g i k m ng o o o ou p t u u m v x b g',
  ),
  ...run(0x1d9c, 'c c eth e f j g h i i i i j l l l m mw n n n o oe p r r r s u v v z'),
  ...pairs(SMALL_CAPITALS),
  ...pairs(SUPERSCRIPTS),
  ...run(0x2080, '0 1 2 3 4 5 6 7 8 9'),
  ...run(0x2460, '1 2 3 4 5 6 7 8 9'),
  ...run(0x24b6, 'A B C D E F G H I J K L M N O P Q R S T U V W X Y Z'),
  ...pairs([
    [0xa7f8, 'H'],
    [0xa7f9, 'O'],
    [0xab5c, 'h'],
    [0xab5d, 'l'],
  ]),
]);

function escapeClassChar(ch: string): string {
  return '\\u' + ch.charCodeAt(0).toString(16).padStart(4, '0');
}

// Every key is a single BMP code unit, so a plain character class finds them.
const LOOKALIKE_CHAR = new RegExp('[' + [...UNICODE_LOOKALIKES.keys()].map(escapeClassChar).join('') + ']', 'g');
const DECORATIVE_CHAR = /[\u02B0-\u02FF\u1D00-\u1DBF\u2070-\u209F\u2100-\u214F\u2460-\u24FF\uA720-\uA7FF]/g;
const NON_ASCII = /[^\x00-\x7F]/;

export function foldLookalikes(text: string): string {
  if (!NON_ASCII.test(text)) return text;
  return text.replace(LOOKALIKE_CHAR, (ch) => UNICODE_LOOKALIKES.get(ch) ?? ch);
}

export function stripDecorativeUnicode(text: string): string {
  if (!NON_ASCII.test(text)) return text;
  return text.replace(DECORATIVE_CHAR, '');
}

function isDecorative(code: number): boolean {
  return (
    (code >= 0x02b0 && code <= 0x02ff) ||
    (code >= 0x1d00 && code <= 0x1dbf) ||
    (code >= 0x2070 && code <= 0x209f) ||
    (code >= 0x2100 && code <= 0x214f) ||
    (code >= 0x2460 && code <= 0x24ff) ||
    (code >= 0xa720 && code <= 0xa7ff)
  );
}

/** `stripDecorativeUnicode(foldLookalikes(text))` in one pass. */
export function readableLetters(text: string): string {
  let i = 0;
  while (i < text.length && text.charCodeAt(i) < 0xb2) i++;
  if (i === text.length) return text;
  let out = text.slice(0, i);
  for (; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0xb2) {
      out += text[i];
      continue;
    }
    const folded = UNICODE_LOOKALIKES.get(text[i]);
    if (folded !== undefined) out += folded;
    else if (!isDecorative(code)) out += text[i];
  }
  return out;
}
