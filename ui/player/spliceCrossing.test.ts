import type Hls from 'hls.js';
import type { Fragment } from 'hls.js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { audioSampleRate, watchSplices } from './spliceCrossing';

const frag = (sn: number, cc: number): Fragment =>
  ({ type: 'main', level: 0, sn, cc, start: sn * 2, end: sn * 2 + 2, duration: 2 }) as unknown as Fragment;

/** An initialisation segment's media header (version 0) with this time scale. */
function init(rate: number): Uint8Array {
  const box = new Uint8Array(32);
  const view = new DataView(box.buffer);
  view.setUint32(0, 32);
  box.set([0x6d, 0x64, 0x68, 0x64], 4);
  view.setUint32(20, rate);
  return box;
}

function setup() {
  const calls: string[] = [];
  // The live window the loads see: the encoding before the splice (cc 0) and the one after (cc 1).
  const fragments = [frag(2, 0), frag(3, 0), frag(4, 1), frag(5, 1)];
  const hls = {
    stopLoad: () => calls.push('stopLoad'),
    startLoad: (at: number) => calls.push(`startLoad ${at}`),
    levels: [{ details: { fragments } }],
  } as unknown as Hls;
  const range: [number, number] = [4, 8];
  const video = {
    currentTime: 5,
    paused: false,
    get buffered() {
      return { length: 1, start: () => range[0], end: () => range[1] };
    },
  };
  const recovered: string[] = [];
  const host = {
    video: () => video as unknown as HTMLVideoElement,
    schedule: (ms: number, action: () => void) => void setTimeout(action, ms),
    recovered: (detail: string) => recovered.push(detail),
    reload: () => calls.push('reload'),
  };
  // (Shared by the loads of one stream.)
  const crossed = new Set<number>();
  const watch = watchSplices(hls, host, crossed);
  return { calls, video, watch, recovered, crossed, again: () => watchSplices(hls, host, crossed) };
}

describe('crossing a splice in the shell', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('stops at the splice, plays out the buffer, then loads the stream anew', () => {
    const { calls, video, watch, recovered, again } = setup();
    watch.codecs(init(44100));
    watch.appended(frag(2, 0));
    watch.appended(frag(3, 0));
    expect(calls).toEqual([]);
    watch.codecs(init(48000));
    watch.appended(frag(4, 1));
    expect(calls).toEqual(['stopLoad']);
    // hls.js asks for the splice's fragment again (a stall's restart): stopped again.
    watch.loading(frag(4, 1));
    expect(calls).toEqual(['stopLoad', 'stopLoad']);
    for (let t = 5; t < 7.6; t += 0.1) {
      video.currentTime = t;
      vi.advanceTimersByTime(50);
    }
    expect(calls).toEqual(['stopLoad', 'stopLoad']);
    video.currentTime = 7.8;
    vi.advanceTimersByTime(50);
    expect(calls).toEqual(['stopLoad', 'stopLoad', 'reload']);
    expect(recovered).toHaveLength(1);
    // Later appends of the splice, or of the encoding before it, are left alone.
    watch.appended(frag(4, 1));
    watch.appended(frag(3, 0));
    watch.appended(frag(4, 1));
    // The next load starts at the splice, not before it (where it would meet it again, in a
    // media source begun in the old encoding), and is then left alone.
    const next = again();
    next.loading(frag(3, 0));
    vi.advanceTimersByTime(0);
    expect(calls.slice(3)).toEqual(['stopLoad', 'startLoad 8']);
    next.loading(frag(4, 1));
    next.appended(frag(4, 1));
    next.appended(frag(5, 1));
    vi.advanceTimersByTime(5000);
    expect(calls).toHaveLength(5);
    // One that starts past it, or a stream with no splice crossed, loads where hls.js chose.
    const past = again();
    past.loading(frag(5, 1));
    const fresh = setup();
    fresh.watch.loading(frag(2, 0));
    vi.advanceTimersByTime(100);
    expect(calls).toHaveLength(5);
    expect(fresh.calls).toEqual([]);
  });

  it.each([
    ['paused', (v: { paused: boolean }) => (v.paused = true)],
    ['stuck short of the end', () => {}],
  ])('starts the fresh source at once when the picture is %s', (_what, change) => {
    const { calls, video, watch } = setup();
    watch.codecs(init(44100));
    watch.appended(frag(3, 0));
    watch.codecs(init(48000));
    watch.appended(frag(4, 1));
    video.currentTime = 5.5;
    vi.advanceTimersByTime(50);
    change(video);
    vi.advanceTimersByTime(1100);
    expect(calls).toEqual(['stopLoad', 'reload']);
  });

  it('leaves to hls.js the splices to a rate not above the first, other fragments and no splice', () => {
    const { calls, watch } = setup();
    watch.codecs(init(48000));
    watch.appended(frag(3, 0));
    // The same rate, a lower one, and back to the first: the web view takes these.
    for (const [rate, cc] of [
      [48000, 1],
      [44100, 2],
      [48000, 3],
    ]) {
      watch.codecs(init(rate));
      watch.appended(frag(3 + cc, cc));
    }
    watch.codecs(init(96000));
    watch.appended({ ...frag(7, 4), type: 'audio' } as unknown as Fragment);
    watch.loading(frag(7, 4));
    watch.appended(frag(7, 3));
    expect(calls).toEqual([]);
  });

  it('crosses a splice whose appends go missing, whatever its sample rate', () => {
    const { calls, video, watch } = setup();
    watch.codecs(init(48000));
    watch.loading(frag(2, 0));
    watch.appended(frag(2, 0));
    watch.appended(frag(3, 0));
    // Fetched again before the splice: left to hls.js.
    for (const f of [frag(3, 0), frag(3, 0), frag(3, 0)]) watch.loading(f);
    watch.codecs(init(32000));
    watch.appended(frag(4, 1));
    watch.loading(frag(4, 1));
    // A flush between (a quality switch, then the audio group's) takes out what was appended.
    watch.flushing();
    watch.appended(frag(4, 1));
    watch.loading(frag(4, 1));
    watch.flushing();
    watch.appended(frag(4, 1));
    watch.loading(frag(4, 1));
    expect(calls).toEqual([]);
    // The second fetch of what was appended past the splice: the web view drops it. (Unless the
    // live window has left it behind: then it is no longer counted.)
    const other = setup();
    other.watch.loading(frag(2, 0));
    other.watch.appended(frag(3, 0));
    other.watch.appended(frag(4, 1));
    other.watch.loading(frag(4, 1));
    other.watch.window(frag(5, 1));
    other.watch.loading(frag(4, 1));
    expect(other.calls).toEqual([]);
    watch.loading(frag(4, 1));
    expect(calls).toEqual(['stopLoad']);
    video.currentTime = 7.9;
    vi.advanceTimersByTime(50);
    expect(calls).toEqual(['stopLoad', 'reload']);
  });

  it('forgets the splices that left the live window over a long watch, and crosses none twice', () => {
    const { calls, video, crossed, again } = setup();
    // (Paused: each crossing loads anew at once.)
    video.paused = true;
    // Every ad break, the load that crossed the last splice back starts in the advert before
    // it (2k, 44.1 kHz), meets that splice again (2k + 1, 48 kHz), sees the window move past
    // it, and crosses the next splice back (2k + 3).
    let load = again();
    load.codecs(init(44100));
    load.appended(frag(0, 0));
    load.codecs(init(48000));
    load.appended(frag(1, 1));
    const breaks = 200;
    for (let k = 0; k < breaks; k++) {
      load = again();
      load.codecs(init(44100));
      load.appended(frag(4 * k, 2 * k));
      load.codecs(init(48000));
      load.appended(frag(4 * k + 1, 2 * k + 1));
      load.window(frag(4 * k + 1, 2 * k + 1));
      load.codecs(init(44100));
      load.appended(frag(4 * k + 2, 2 * k + 2));
      load.codecs(init(48000));
      load.appended(frag(4 * k + 3, 2 * k + 3));
    }
    expect(calls.filter((c) => c === 'reload')).toHaveLength(breaks + 1);
    expect([...crossed].sort((a, b) => a - b)).toEqual([2 * breaks - 1, 2 * breaks + 1]);

    // A load still behind the window (appending from an older refresh of it) keeps the splice
    // it has yet to reach, and does not cross it again.
    load = again();
    load.codecs(init(44100));
    load.appended(frag(0, 2 * breaks));
    load.window(frag(0, 2 * breaks + 5));
    expect(crossed.has(2 * breaks + 1)).toBe(true);
    load.codecs(init(48000));
    load.appended(frag(1, 2 * breaks + 1));
    expect(calls.filter((c) => c === 'reload')).toHaveLength(breaks + 1);
  });

  it('reads the sample rate from the media header, version 0 or 1', () => {
    expect(audioSampleRate(init(44100))).toBe(44100);
    const v1 = new Uint8Array(40);
    v1.set([0x6d, 0x64, 0x68, 0x64, 1], 4);
    new DataView(v1.buffer).setUint32(28, 48000);
    expect(audioSampleRate(v1)).toBe(48000);
    expect(audioSampleRate(undefined)).toBeNull();
    expect(audioSampleRate(new Uint8Array(30))).toBeNull();
  });
});
