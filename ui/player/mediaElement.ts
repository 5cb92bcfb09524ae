// Letting the video element go of an hls.js stream. When hls.js detaches from a media source
// that is still open it removes its buffers and then ends the stream, which cuts the duration
// to nothing and seeks a playing element back to it. In WebKitGTK that seek flushes the media
// pipeline on the page's thread, and it can wait there for good on a video sink that is itself
// waiting for the page's thread to take a frame: the page stops answering until the shell's
// watch ends its process. A source detached by the element's own load() is closed, and hls.js
// leaves a closed source alone, so every detach of ours lets the element go first.
import type Hls from 'hls.js';

/**
 * Lets the element go of its stream: no source attribute, no source children (hls.js attaches
 * a managed media source as one), and a load() that detaches the media source from it.
 */
export function releaseElement(video: HTMLVideoElement): void {
  video.removeAttribute('src');
  for (const source of Array.from(video.querySelectorAll?.('source') ?? [])) source.remove();
  video.load();
}

/**
 * hls.recoverMediaError() (detach, attach again, load on from where the picture was) with the
 * element let go of its stream before the detach.
 */
export function recoverMediaError(hls: Hls, video: HTMLVideoElement | null): void {
  const time = video?.currentTime ?? 0;
  if (video) releaseElement(video);
  // The element now stands at 0, so hls.js loads on from nothing by itself: the position is
  // given as it would have given it.
  hls.recoverMediaError();
  if (time) hls.startLoad(time);
}
