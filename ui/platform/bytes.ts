// Byte helpers shared by every body reader: joining pieces, owning a buffer for transfer, and
// the body length a response head declares.

/** The pieces one after another in one array; `total` is the sum of their lengths. */
export function concatBytes(chunks: readonly Uint8Array[], total: number): Uint8Array {
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.byteLength;
  }
  return out;
}

/** The pieces as one array: the piece itself when there is only one, else joined as concatBytes does. */
export function joinBytes(chunks: readonly Uint8Array[], total: number): Uint8Array {
  return chunks.length === 1 ? chunks[0] : concatBytes(chunks, total);
}

/** The bytes in a buffer of their own (themselves when they fill theirs), fit to be transferred. */
export function ownedBytes(bytes: Uint8Array): Uint8Array {
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice();
}

/** The body length a response's content-length declares, when it is a plain number of bytes. */
export function declaredBytes(response: Response): number | null {
  const value = response.headers?.get('content-length');
  return value != null && /^\d{1,15}$/.test(value.trim()) ? Number(value) : null;
}
