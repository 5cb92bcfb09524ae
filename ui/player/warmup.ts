// Inside the shell the web view plays media through GStreamer, in the page's own process:
// the first MediaSource a process opens loads the media framework and its plugins, and the
// first picture it decodes creates the decoders and sinks; each blocks the page for a long
// moment the first time and costs a fraction of that later. Opening one MediaSource on a
// muted element that is never shown, letting it decode the first frame of a tiny clip and
// letting it all go while the user looks at the guide moves that cost out of the first
// channel's start. Nothing plays, nothing is heard and nothing is drawn. (A browser runs
// media in a process of its own: there is nothing to warm there.)

/**
 * 80 ms of black 32x32 H.264 (constrained baseline) and silent AAC-LC in fragmented MP4:
 *   ffmpeg -f lavfi -i color=c=black:s=32x32:r=25 -f lavfi -i anullsrc=r=48000:cl=stereo -t 0.08
 *     -c:v libx264 -profile:v baseline -level 3.0 -pix_fmt yuv420p -tune zerolatency
 *     -c:a aac -b:a 32k -ac 2 -movflags frag_keyframe+empty_moov+default_base_moof -f mp4 clip.mp4
 */
const WARM_CLIP_BASE64 =
  'AAAAHGZ0eXBpc281AAACAGlzbzVpc282bXA0MQAABMVtb292AAAAbG12aGQAAAAAAAAAAAAAAAAAAAPoAAAAAAABAAABAAAA' +
  'AAAAAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAC' +
  'AAAB6HRyYWsAAABcdGtoZAAAAAMAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQAAAAAAAAAAAAAAAAAA' +
  'AAEAAAAAAAAAAAAAAAAAAEAAAAAAIAAAACAAAAAAAYRtZGlhAAAAIG1kaGQAAAAAAAAAAAAAAAAAADIAAAAAAFXEAAAAAAAt' +
  'aGRscgAAAAAAAAAAdmlkZQAAAAAAAAAAAAAAAFZpZGVvSGFuZGxlcgAAAAEvbWluZgAAABR2bWhkAAAAAQAAAAAAAAAAAAAA' +
  'JGRpbmYAAAAcZHJlZgAAAAAAAAABAAAADHVybCAAAAABAAAA73N0YmwAAACjc3RzZAAAAAAAAAABAAAAk2F2YzEAAAAAAAAA' +
  'AQAAAAAAAAAAAAAAAAAAAAAAIAAgAEgAAABIAAAAAAAAAAEVTGF2YzU5LjM3LjEwMCBsaWJ4MjY0AAAAAAAAAAAAAAAY//8A' +
  'AAAtYXZjQwFCwB7/4QAVZ0LAHtkJbARAAAADAEAAAAyjxYuSAQAFaMuDyyAAAAAQcGFzcAAAAAEAAAABAAAAEHN0dHMAAAAA' +
  'AAAAAAAAABBzdHNjAAAAAAAAAAAAAAAUc3RzegAAAAAAAAAAAAAAAAAAABBzdGNvAAAAAAAAAAAAAAG/dHJhawAAAFx0a2hk' +
  'AAAAAwAAAAAAAAAAAAAAAgAAAAAAAAAAAAAAAAAAAAAAAAABAQAAAAABAAAAAAAAAAAAAAAAAAAAAQAAAAAAAAAAAAAAAAAA' +
  'QAAAAAAAAAAAAAAAAAABW21kaWEAAAAgbWRoZAAAAAAAAAAAAAAAAAAAu4AAAAAAVcQAAAAAAC1oZGxyAAAAAAAAAABzb3Vu' +
  'AAAAAAAAAAAAAAAAU291bmRIYW5kbGVyAAAAAQZtaW5mAAAAEHNtaGQAAAAAAAAAAAAAACRkaW5mAAAAHGRyZWYAAAAAAAAA' +
  'AQAAAAx1cmwgAAAAAQAAAMpzdGJsAAAAfnN0c2QAAAAAAAAAAQAAAG5tcDRhAAAAAAAAAAEAAAAAAAAAAAACABAAAAAAu4AA' +
  'AAAAADZlc2RzAAAAAAOAgIAlAAIABICAgBdAFQAAAAAAfQAAAH0ABYCAgAURkFblAAaAgIABAgAAABRidHJ0AAAAAAAAfQAA' +
  'AH0AAAAAEHN0dHMAAAAAAAAAAAAAABBzdHNjAAAAAAAAAAAAAAAUc3RzegAAAAAAAAAAAAAAAAAAABBzdGNvAAAAAAAAAAAA' +
  'AABIbXZleAAAACB0cmV4AAAAAAAAAAEAAAABAAAAAAAAAAAAAAAAAAAAIHRyZXgAAAAAAAAAAgAAAAEAAAAAAAAAAAAAAAAA' +
  'AABidWR0YQAAAFptZXRhAAAAAAAAACFoZGxyAAAAAAAAAABtZGlyYXBwbAAAAAAAAAAAAAAAAC1pbHN0AAAAJal0b28AAAAd' +
  'ZGF0YQAAAAEAAAAATGF2ZjU5LjI3LjEwMAAAAOxtb29mAAAAEG1maGQAAAAAAAAAAQAAAGB0cmFmAAAAHHRmaGQAAgA4AAAA' +
  'AQAAAxIAAAJ2AQEAAAAAABR0ZmR0AQAAAAAAAAAAAAAAAAAAKHRydW4AAAMFAAAAAgAAAPQCAAAAAAADEgAAAnYAAAIAAAAA' +
  'CgAAAHR0cmFmAAAAHHRmaGQAAgA4AAAAAgAABAAAAAAXAgAAAAAAABR0ZmR0AQAAAAAAAAAAAAAAAAAAPHRydW4AAAMBAAAA' +
  'BQAAA3QAAAQAAAAAFwAABAAAAAAGAAAEAAAAAAYAAAQAAAAABgAAAwAAAAAGAAACt21kYXQAAAJhBgX//13cRem95tlIt5Ys' +
  '2CDZI+7veDI2NCAtIGNvcmUgMTY0IHIzMDk1IGJhZWU0MDAgLSBILjI2NC9NUEVHLTQgQVZDIGNvZGVjIC0gQ29weWxlZnQg' +
  'MjAwMy0yMDIyIC0gaHR0cDovL3d3dy52aWRlb2xhbi5vcmcveDI2NC5odG1sIC0gb3B0aW9uczogY2FiYWM9MCByZWY9MyBk' +
  'ZWJsb2NrPTE6MDowIGFuYWx5c2U9MHgxOjB4MTExIG1lPWhleCBzdWJtZT03IHBzeT0xIHBzeV9yZD0xLjAwOjAuMDAgbWl4' +
  'ZWRfcmVmPTEgbWVfcmFuZ2U9MTYgY2hyb21hX21lPTEgdHJlbGxpcz0xIDh4OGRjdD0wIGNxbT0wIGRlYWR6b25lPTIxLDEx' +
  'IGZhc3RfcHNraXA9MSBjaHJvbWFfcXBfb2Zmc2V0PS0yIHRocmVhZHM9MSBsb29rYWhlYWRfdGhyZWFkcz0xIHNsaWNlZF90' +
  'aHJlYWRzPTAgbnI9MCBkZWNpbWF0ZT0xIGludGVybGFjZWQ9MCBibHVyYXlfY29tcGF0PTAgY29uc3RyYWluZWRfaW50cmE9' +
  'MCBiZnJhbWVzPTAgd2VpZ2h0cD0wIGtleWludD0yNTAga2V5aW50X21pbj0yNSBzY2VuZWN1dD00MCBpbnRyYV9yZWZyZXNo' +
  'PTAgcmM9Y3JmIG1idHJlZT0wIGNyZj0yMy4wIHFjb21wPTAuNjAgcXBtaW49MCBxcG1heD02OSBxcHN0ZXA9NCBpcF9yYXRp' +
  'bz0xLjQwIGFxPTE6MS4wMACAAAAADWWIhAS8mKAAOKMnXXgAAAAGQZo4CXlg3gIATGF2YzU5LjM3LjEwMABCIAjBGDghEARg' +
  'jBwhEARgjBwhEARgjBwhEARgjBwAAABubWZyYQAAACt0ZnJhAQAAAAAAAAEAAAAAAAAAAQAAAAAAAAAAAAAAAAAABOEBAQEA' +
  'AAArdGZyYQEAAAAAAAACAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAThAQEBAAAAEG1mcm8AAAAAAAAAbg==';
const WARM_CLIP_TYPE = 'video/mp4; codecs="avc1.42C01E,mp4a.40.2"';
/** A source that never opens, or a clip that never shows its first frame, is let go after this long. */
const OPEN_LIMIT_MS = 10_000;
/** Without an idle callback, this long after the guide is shown. */
const IDLE_FALLBACK_MS = 1000;

let warmed: Promise<boolean> | null = null;

/**
 * Opens one MediaSource on a detached, muted element, decodes the clip's first frame and
 * releases it all, once per page; resolves with whether the source opened (false where
 * there is none or it never did).
 */
export function warmMediaPipeline(): Promise<boolean> {
  warmed ??= openAndRelease();
  return warmed;
}

/** A stream has opened the pipeline itself: there is nothing left to warm. */
export function mediaPipelineOpened(): void {
  warmed ??= Promise.resolve(true);
}

function openAndRelease(): Promise<boolean> {
  const Source = globalThis.MediaSource;
  if (typeof Source !== 'function' || typeof URL.createObjectURL !== 'function') return Promise.resolve(false);
  return new Promise<boolean>((resolve) => {
    const video = document.createElement('video');
    video.muted = true;
    video.preload = 'auto';
    const source = new Source();
    const url = URL.createObjectURL(source);
    let timer: ReturnType<typeof setTimeout> | undefined;
    let opened = false;
    let released = false;
    const release = () => {
      if (released) return;
      released = true;
      clearTimeout(timer);
      source.removeEventListener('sourceopen', onOpen);
      URL.revokeObjectURL(url);
      video.removeAttribute('src');
      video.load();
      resolve(opened);
    };
    const onOpen = () => {
      opened = true;
      let buffer: SourceBuffer;
      try {
        if (!Source.isTypeSupported(WARM_CLIP_TYPE)) throw new Error('unsupported');
        buffer = source.addSourceBuffer(WARM_CLIP_TYPE);
        buffer.appendBuffer(Uint8Array.from(atob(WARM_CLIP_BASE64), (c) => c.charCodeAt(0)));
      } catch {
        // A web view that refuses the clip has still opened its pipeline.
        release();
        return;
      }
      // The first decoded frame means the decoders and sinks exist; a clip that cannot be
      // appended warms no more than the source did.
      video.addEventListener('loadeddata', release, { once: true });
      buffer.addEventListener('error', release, { once: true });
    };
    source.addEventListener('sourceopen', onOpen);
    timer = setTimeout(release, OPEN_LIMIT_MS);
    video.src = url;
  });
}

/** Warms the media pipeline at the page's next idle moment; the result cancels a warm-up not yet begun. */
export function warmMediaPipelineWhenIdle(): () => void {
  if (typeof requestIdleCallback === 'function') {
    const handle = requestIdleCallback(() => void warmMediaPipeline(), { timeout: 2 * IDLE_FALLBACK_MS });
    return () => cancelIdleCallback(handle);
  }
  const handle = setTimeout(() => void warmMediaPipeline(), IDLE_FALLBACK_MS);
  return () => clearTimeout(handle);
}
