// Inside the shell the web view plays media through GStreamer, in the page's own process:
// the first MediaSource a process opens loads the media framework and its plugins, which
// blocks the page for a long moment; later ones cost a fraction of that. Opening one
// MediaSource, with the buffers a stream asks for, on a muted element that is never shown
// and letting it go while the user looks at the guide moves that cost out of the first
// channel's start. Nothing plays and nothing is drawn. (A browser runs media in a process
// of its own: there is nothing to warm there.)

/** The buffers hls.js adds for an H.264 and AAC stream. */
const WARM_TYPES = ['video/mp4; codecs="avc1.42E01E"', 'audio/mp4; codecs="mp4a.40.2"'];
/** A source that never opens is let go after this long. */
const OPEN_LIMIT_MS = 10_000;
/** Without an idle callback, this long after the guide is shown. */
const IDLE_FALLBACK_MS = 1000;

let warmed: Promise<boolean> | null = null;

/**
 * Opens one MediaSource on a detached, muted element and releases it, once per page;
 * resolves with whether the source opened (false where there is none or it never did).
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
    const source = new Source();
    const url = URL.createObjectURL(source);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const release = (opened: boolean) => {
      clearTimeout(timer);
      source.removeEventListener('sourceopen', onOpen);
      URL.revokeObjectURL(url);
      video.removeAttribute('src');
      video.load();
      resolve(opened);
    };
    const onOpen = () => {
      for (const type of WARM_TYPES) {
        try {
          if (Source.isTypeSupported(type)) source.addSourceBuffer(type);
        } catch {
          // A buffer the web view refuses warms nothing; the stream reports its own.
        }
      }
      release(true);
    };
    source.addEventListener('sourceopen', onOpen);
    timer = setTimeout(() => release(false), OPEN_LIMIT_MS);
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
