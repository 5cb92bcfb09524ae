// Audio codec fallback to AAC-LC for AAC variants the web view cannot decode, and the
// HEVC probe behind the unplayable-codec text.
export const AAC_LC = 'mp4a.40.2';
const HEVC_PROBES = ['hvc1.1.6.L93.B0', 'hev1.1.6.L93.B0', 'hvc1.1.6.L120.90', 'hev1.1.6.L120.90'];

export interface MediaSourceLike {
  isTypeSupported?: (type: string) => boolean;
  prototype?: { addSourceBuffer?: (type: string) => SourceBuffer };
}

function pageMediaSource(): MediaSourceLike | undefined {
  return typeof MediaSource !== 'undefined' ? (MediaSource as unknown as MediaSourceLike) : undefined;
}

function supports(mediaSourceClass: MediaSourceLike | undefined, type: string): boolean {
  const probe = typeof mediaSourceClass?.isTypeSupported === 'function' ? mediaSourceClass : pageMediaSource();
  try {
    return typeof probe?.isTypeSupported === 'function' ? probe.isTypeSupported(type) === true : false;
  } catch {
    return false;
  }
}

/** "mp4a.40.2" when the codec is an AAC variant this media source rejects while it takes AAC-LC. */
export function aacFallbackCodec(codec: unknown, mediaSourceClass?: MediaSourceLike): string | undefined {
  if (typeof codec !== 'string') return undefined;
  const trimmed = codec.trim().replace(/^["']/, '').replace(/["']$/, '');
  if (!/^mp4a(\.40\.\d+)?$/i.test(trimmed) || trimmed.toLowerCase() === AAC_LC) return undefined;
  if (supports(mediaSourceClass, `audio/mp4; codecs="${trimmed}"`)) return undefined;
  return supports(mediaSourceClass, `audio/mp4; codecs="${AAC_LC}"`) ? AAC_LC : undefined;
}

const CODECS_PARAM = /(codecs\s*=\s*)(?:"([^"]*)"|'([^']*)'|([^;]*))/i;

/** The audio/mp4 type with each AAC entry that needs it replaced by AAC-LC, or nothing. */
export function remapAudioMimeType(mimeType: unknown, mediaSourceClass?: MediaSourceLike): string | undefined {
  if (typeof mimeType !== 'string' || !/^audio\/mp4/i.test(mimeType)) return undefined;
  const match = CODECS_PARAM.exec(mimeType);
  if (!match) return undefined;
  const list = match[2] ?? match[3] ?? match[4] ?? '';
  let changed = false;
  const entries = list.split(',').map((entry) => {
    const trimmed = entry.trim();
    const fallback = aacFallbackCodec(trimmed, mediaSourceClass);
    if (fallback === undefined) return trimmed;
    changed = true;
    return fallback;
  });
  if (!changed) return undefined;
  const quote = match[2] !== undefined ? '"' : match[3] !== undefined ? "'" : '';
  const start = match.index + match[1].length;
  const end = match.index + match[0].length;
  return mimeType.slice(0, start) + quote + entries.join(',') + quote + mimeType.slice(end);
}

/** "requested -> remapped" for an audio SourceBuffer error whose type has an AAC-LC fallback. */
export function aacRemapText(data: { sourceBufferName?: unknown; mimeType?: unknown }): string | undefined {
  if (data.sourceBufferName !== 'audio' || typeof data.mimeType !== 'string') return undefined;
  const remapped = remapAudioMimeType(data.mimeType, pageMediaSource());
  return remapped === undefined ? undefined : `${data.mimeType} -> ${remapped}`;
}

type Log = (requested: string, remapped: string) => void;

/**
 * Wraps addSourceBuffer of MediaSource and ManagedMediaSource so an AAC variant the web view
 * rejects is created as AAC-LC (the codec error comes before any hls.js event could remap
 * it). Returns the removal, which restores a method only while our wrapper is still installed.
 */
export function patchAddSourceBuffer(log: Log): () => void {
  const classes: MediaSourceLike[] = [];
  const page = pageMediaSource();
  if (page) classes.push(page);
  const managed = (globalThis as { ManagedMediaSource?: MediaSourceLike }).ManagedMediaSource;
  if (managed && managed !== page) classes.push(managed);

  const restores: Array<() => void> = [];
  for (const cls of classes) {
    const proto = cls.prototype;
    const previous = proto?.addSourceBuffer;
    if (!proto || typeof previous !== 'function') continue;
    const wrapper = function (this: MediaSource, type: string): SourceBuffer {
      const remapped = remapAudioMimeType(type, cls);
      if (remapped === undefined) return previous.call(this, type);
      log(type, remapped);
      return previous.call(this, remapped);
    };
    proto.addSourceBuffer = wrapper;
    restores.push(() => {
      if (proto.addSourceBuffer === wrapper) proto.addSourceBuffer = previous;
    });
  }
  return () => {
    for (const restore of restores) restore();
  };
}

export function isHevcSupported(): boolean {
  const page = pageMediaSource();
  if (!page) return false;
  return HEVC_PROBES.some((codec) => supports(page, `video/mp4; codecs="${codec}"`));
}
