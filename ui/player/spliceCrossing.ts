// Crossing a splice (an EXT-X-DISCONTINUITY to another encoding) in the shell's web view.
// WebKitGTK's media source does not always take a new encoding into the source buffers of the
// old one where the sound's sample rate changes: coming back from an advert at 44.1 kHz to a
// channel at 48 kHz, say, the buffers
// keep the old encoding's range and silently drop what is appended after the splice, hls.js
// sees the fragment still missing and fetches it again and again (hundreds of times), and the
// picture stands still, often before it even reaches the splice. Measured in the shell: a
// change of source-buffer type at each new initialisation does not help; nor does hls.js's
// media-error recovery (a fresh media source on the same hls.js), whether at once (it loads
// the old encoding's last segments into the fresh source again) or once the picture reached
// the splice (the fresh source then drops the new encoding too). What crosses every splice
// measured: at the first append past the splice (the new encoding's initialisation, which
// comes first) loading stops, the picture plays out what is buffered before the splice, and
// then the stream is loaded anew (a new hls.js and media source), as a first play is. Only a
// splice to a sound whose sample rate is above the one the media source began with is crossed
// so: that is the splice the web view was seen to drop (a source begun at 44.1 kHz meeting
// 48 kHz), while one begun at 48 kHz takes 44.1 kHz and 48 kHz again. A new load costs a
// moment and the live position, and in a short window (three segments) it starts at or
// before the next splice, so the splices the web view takes are left to hls.js. Chromium
// takes every splice into the same buffers: outside the shell this is off.
import type Hls from 'hls.js';
import type { Fragment } from 'hls.js';

/** How close to the end of what is buffered before the splice the new load starts (s). */
const PLAYED_OUT_S = 0.3;
/**
 * A picture that moved and then stood this long will not play out its buffer: start at once
 * (ms; one that has not started yet, at a first play, is waited for).
 */
const STUCK_MS = 1000;
/** How often the wait looks at the picture (ms). */
const POLL_MS = 50;
/**
 * Fetches of one fragment after it was appended, with no flush of the buffers between, that
 * show the web view dropping its appends: hls.js fetches a fragment again now and then (once
 * per play in Chromium here), never twice unless what it appended went missing. (A flush, of
 * a quality switch or an audio group's, empties what was appended and is counted afresh.)
 */
const DROPPED_REFETCHES = 2;

export interface SpliceHost {
  video(): HTMLVideoElement | null;
  /** A timer of the current load (muted once another load runs). */
  schedule(ms: number, action: () => void): void;
  /** Notes the recovery in the load's events. */
  recovered(detail: string): void;
  /** A new load of the same stream (from a timer, not inside hls.js's event). */
  reload(): void;
}

/** The audio sample rate an initialisation segment gives (its media header's time scale), if any. */
export function audioSampleRate(init: Uint8Array | undefined): number | null {
  if (!init) return null;
  for (let i = 4; i + 24 <= init.length; i++) {
    // 'mdhd': version, flags, then 4- or 8-byte creation and modification times, the time scale.
    if (init[i] !== 0x6d || init[i + 1] !== 0x64 || init[i + 2] !== 0x68 || init[i + 3] !== 0x64) continue;
    const at = i + 4 + 4 + (init[i + 4] === 1 ? 16 : 8);
    if (at + 4 > init.length) return null;
    return new DataView(init.buffer, init.byteOffset + at, 4).getUint32(0);
  }
  return null;
}

export interface SpliceWatch {
  /** At each BUFFER_CODECS (the audio initialisation of each encoding). */
  codecs(audioInit: Uint8Array | undefined): void;
  /** At each FRAG_LOADING. */
  loading(frag: Fragment): void;
  /** At each BUFFER_APPENDED. */
  appended(frag: Fragment): void;
  /** At each LEVEL_LOADED: the oldest fragment the live window still holds. */
  window(oldest: Fragment | undefined): void;
  /** At each BUFFER_FLUSHING: what was appended is taken out, and fetched again rightly. */
  flushing(): void;
}

/**
 * Follows one hls.js instance's main fragments; at the first append past a splice (the new
 * encoding's initialisation, as it comes first), stops loading, waits for the picture to play
 * out its buffer and loads the stream anew. `crossed` holds the discontinuities (by their
 * sequence number, the same in every load of a live stream) already crossed so, for all the
 * loads of one stream: each is crossed so once, never in a loop, and forgotten once it has
 * left the live window (no load can meet it again, and a channel watched for days would
 * otherwise keep one number per ad break). The new load starts at the splice it was made for:
 * one started at the live position can land before it (when the picture reached the splice
 * soon after the start, say), and would begin its media source in the old encoding and meet
 * the very splice the web view drops, and with the splice already crossed hls.js would fetch
 * the dropped fragments again and again (each append that the web view takes back also
 * flushes its pipeline, and one of those flushes can leave the page's thread waiting for good
 * on the video sink).
 */
export function watchSplices(hls: Hls, host: SpliceHost, crossed: Set<number>): SpliceWatch {
  let cc: number | null = null;
  // The splice waiting for the picture to reach it.
  let pending: number | null = null;
  // The sound's sample rate the media source began with, and whether the encoding coming next
  // rises above it: the splices the web view was seen to drop (others it takes, and are left
  // to hls.js).
  let firstRate: number | null = null;
  let rateRises = false;
  // Whether this load's start was looked at (its first main fragment).
  let started = false;
  // The load's first encoding, and how often each fragment it appended (by sequence number, those
  // still in the live window) was fetched again: a splice of a kind not measured (another
  // sample rate, say) shows itself so.
  let firstCc: number | null = null;
  const fetchedAgain = new Map<number, number>();
  const startAtSplice = (frag: Fragment) => {
    started = true;
    const last = Math.max(-1, ...crossed);
    if (frag.cc >= last) return;
    const target = hls.levels?.[frag.level]?.details?.fragments.find((f) => f.cc >= last);
    if (!target) return;
    hls.stopLoad();
    host.schedule(0, () => hls.startLoad(target.start));
  };
  const cross = (frag: Fragment, video: HTMLVideoElement) => {
    pending = frag.cc;
    crossed.add(frag.cc);
    hls.stopLoad();
    const start = frag.start;
    let last = video.currentTime;
    let movedAt = performance.now();
    let moved = false;
    const waitForEnd = () => {
      const ranges = video.buffered;
      const t = video.currentTime;
      const now = performance.now();
      if (t !== last) {
        last = t;
        movedAt = now;
        moved = true;
      }
      const stuck = moved && now - movedAt >= STUCK_MS;
      let end = t;
      for (let i = 0; i < ranges.length; i++)
        if (ranges.start(i) <= t + 0.1 && ranges.end(i) > end) end = ranges.end(i);
      if (t < end - PLAYED_OUT_S && !video.paused && !stuck) return host.schedule(POLL_MS, waitForEnd);
      pending = null;
      host.recovered(`at the splice at ${start.toFixed(1)} s`);
      host.reload();
    };
    waitForEnd();
  };
  return {
    codecs: (audioInit) => {
      const next = audioSampleRate(audioInit);
      if (next === null) return;
      if (firstRate === null) firstRate = next;
      rateRises = next > firstRate;
    },
    loading: (frag) => {
      if (frag.type !== 'main') return;
      // hls.js asked again (a stall's restart, say) before the picture got there.
      if (pending !== null && frag.cc === pending) return hls.stopLoad();
      if (!started) return startAtSplice(frag);
      const sn = Number(frag.sn);
      const before = fetchedAgain.get(sn);
      if (pending !== null || before === undefined) return;
      const again = before + 1;
      fetchedAgain.set(sn, again);
      const video = host.video();
      if (again < DROPPED_REFETCHES || firstCc === null || frag.cc <= firstCc || crossed.has(frag.cc) || !video) return;
      cross(frag, video);
    },
    appended: (frag) => {
      const video = host.video();
      if (frag.type !== 'main' || !video || pending !== null) return;
      const sn = Number(frag.sn);
      if (!fetchedAgain.has(sn)) fetchedAgain.set(sn, 0);
      firstCc ??= frag.cc;
      const before = cc;
      cc = Math.max(before ?? frag.cc, frag.cc);
      // The first append of a load, or one
      // of an earlier discontinuity (hls.js went back before the splice).
      if (before === null || frag.cc <= before || crossed.has(frag.cc) || !rateRises) return;
      rateRises = false;
      cross(frag, video);
    },
    flushing: () => fetchedAgain.clear(),
    window: (oldest) => {
      if (oldest === undefined) return;
      // (Fetched no more: a live watch of days would keep one number per segment.)
      for (const sn of fetchedAgain.keys()) if (sn < Number(oldest.sn)) fetchedAgain.delete(sn);
      const oldestCC = oldest.cc;
      if (cc === null) return;
      // A later load meets only the splices past its first fragment, which is in the window;
      // this one has passed every splice up to its last append (and may still append from an
      // older refresh of the window): a splice behind both is never met again.
      for (const n of crossed) if (n < oldestCC && n <= cc) crossed.delete(n);
    },
  };
}
