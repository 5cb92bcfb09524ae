// Whole-file text reading and writing (plugin:fs|read_text_file,
// plugin:fs|write_text_file) on paths the user picked in a dialog.
import { invoke } from './invoke';

export interface ReadFileOptions {
  /** A base directory of the shell that a relative path is taken from. */
  baseDir?: number | string;
}

export interface WriteFileOptions {
  append?: boolean;
  create?: boolean;
  createNew?: boolean;
  mode?: number;
  baseDir?: number | string;
}

const URL_SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

// A plain path, or a file URL (as a URL or as text); any other URL is refused.
function pathText(path: string | URL): string {
  const text = path instanceof URL ? path.toString() : String(path);
  if ((path instanceof URL || URL_SCHEME.test(text)) && !/^file:/i.test(text)) {
    throw new TypeError('Must be a file URL.');
  }
  return text;
}

function toBytes(data: unknown): Uint8Array {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Array.isArray(data)) return Uint8Array.from(data as number[]);
  throw new TypeError('unexpected file contents');
}

/**
 * The file's text. Bytes that are not UTF-8 become replacement characters; a
 * leading byte-order mark is dropped.
 */
export async function readTextFile(path: string | URL, options?: ReadFileOptions): Promise<string> {
  const args: Record<string, unknown> = { path: pathText(path) };
  if (options !== undefined) args.options = options;
  const bytes = await invoke<unknown>('plugin:fs|read_text_file', args);
  return new TextDecoder('utf-8').decode(toBytes(bytes));
}

/** Replaces the file's contents with `data` in UTF-8 (creating the file when needed). */
export async function writeTextFile(path: string | URL, data: string, options?: WriteFileOptions): Promise<void> {
  const target = pathText(path);
  await invoke<null>('plugin:fs|write_text_file', new TextEncoder().encode(data), {
    headers: {
      path: encodeURIComponent(target),
      options: String(JSON.stringify(options)),
    },
  });
}
