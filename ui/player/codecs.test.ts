// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { aacFallbackCodec, aacRemapText, isHevcSupported, patchAddSourceBuffer, remapAudioMimeType } from './codecs';

/** A media source class that decodes only the listed codecs. */
function fakeMediaSource(codecs: string[]) {
  class FakeMediaSource {
    static isTypeSupported(type: string) {
      const m = /codecs="([^"]*)"/.exec(type);
      return !!m && m[1].split(',').every((c) => codecs.includes(c.trim().toLowerCase()));
    }
    addSourceBuffer(type: string) {
      return { type } as unknown as SourceBuffer;
    }
  }
  return FakeMediaSource;
}

const AAC_LC_ONLY = fakeMediaSource(['mp4a.40.2', 'avc1.42c00c']);

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('AAC-LC fallback', () => {
  it.each([
    ['mp4a.40.5', 'mp4a.40.2'],
    [' "mp4a.40.29" ', 'mp4a.40.2'],
    ["'MP4A'", 'mp4a.40.2'],
    ['mp4a.40.2', undefined],
    ['MP4A.40.2', undefined],
    ['mp4a.40.x', undefined],
    ['ac-3', undefined],
    [5, undefined],
  ])('aacFallbackCodec(%o) is %s', (codec, expected) => expect(aacFallbackCodec(codec, AAC_LC_ONLY)).toBe(expected));

  it('falls back only where AAC-LC itself is supported, and a throwing probe means no', () => {
    expect(aacFallbackCodec('mp4a.40.5', fakeMediaSource([]))).toBeUndefined();
    expect(aacFallbackCodec('mp4a.40.5', fakeMediaSource(['mp4a.40.5', 'mp4a.40.2']))).toBeUndefined();
    const throwing = {
      isTypeSupported: () => {
        throw new Error('x');
      },
    };
    expect(aacFallbackCodec('mp4a.40.5', throwing)).toBeUndefined();
  });

  it.each([
    ['audio/mp4; codecs="mp4a.40.5"', 'audio/mp4; codecs="mp4a.40.2"'],
    ["audio/mp4;CODECS = 'mp4a.40.5, mp4a.40.2'", "audio/mp4;CODECS = 'mp4a.40.2,mp4a.40.2'"],
    ['Audio/MP4;codecs=mp4a.40.29;rate=1', 'Audio/MP4;codecs=mp4a.40.2;rate=1'],
    ['audio/mp4; codecs="mp4a.40.2"', undefined],
    ['video/mp4; codecs="mp4a.40.5"', undefined],
    ['audio/mp4', undefined],
  ])('remapAudioMimeType(%s)', (type, expected) => expect(remapAudioMimeType(type, AAC_LC_ONLY)).toBe(expected));

  it('patches both media source classes and restores them only while its wrapper is installed', () => {
    const Page = fakeMediaSource(['mp4a.40.2']);
    const Managed = fakeMediaSource(['mp4a.40.2']);
    const pageOriginal = Page.prototype.addSourceBuffer;
    const managedOriginal = Managed.prototype.addSourceBuffer;
    vi.stubGlobal('MediaSource', Page);
    vi.stubGlobal('ManagedMediaSource', Managed);
    const log = vi.fn();
    const unpatch = patchAddSourceBuffer(log);
    const created = new Managed().addSourceBuffer('audio/mp4; codecs="mp4a.40.5"') as unknown as { type: string };
    expect(created.type).toBe('audio/mp4; codecs="mp4a.40.2"');
    expect(log).toHaveBeenCalledWith('audio/mp4; codecs="mp4a.40.5"', 'audio/mp4; codecs="mp4a.40.2"');
    expect((new Page().addSourceBuffer('video/mp4; codecs="avc1.42c00c"') as unknown as { type: string }).type).toBe(
      'video/mp4; codecs="avc1.42c00c"',
    );
    expect(log).toHaveBeenCalledTimes(1);

    const someoneElse = function (this: unknown) {
      return null as unknown as SourceBuffer;
    };
    Page.prototype.addSourceBuffer = someoneElse;
    unpatch();
    expect(Page.prototype.addSourceBuffer).toBe(someoneElse);
    expect(Managed.prototype.addSourceBuffer).toBe(managedOriginal);
    expect(pageOriginal).not.toBe(someoneElse);
  });

  it('gives the remap text of an audio buffer error only', () => {
    vi.stubGlobal('MediaSource', AAC_LC_ONLY);
    expect(aacRemapText({ sourceBufferName: 'audio', mimeType: 'audio/mp4;codecs="mp4a.40.5"' })).toBe(
      'audio/mp4;codecs="mp4a.40.5" -> audio/mp4;codecs="mp4a.40.2"',
    );
    expect(aacRemapText({ sourceBufferName: 'audiovideo', mimeType: 'audio/mp4;codecs="mp4a.40.5"' })).toBeUndefined();
    expect(aacRemapText({ sourceBufferName: 'audio', mimeType: 'audio/mp4;codecs="mp4a.40.2"' })).toBeUndefined();
  });

  it('probes HEVC through the page media source', () => {
    vi.stubGlobal('MediaSource', fakeMediaSource(['hev1.1.6.l93.b0']));
    expect(isHevcSupported()).toBe(true);
    vi.stubGlobal('MediaSource', AAC_LC_ONLY);
    expect(isHevcSupported()).toBe(false);
    vi.stubGlobal('MediaSource', undefined);
    expect(isHevcSupported()).toBe(false);
  });
});
