import type Hls from 'hls.js';
import type { Fragment } from 'hls.js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watchSplices } from './spliceCrossing';

const frag = (sn: number, cc: number): Fragment =>
  ({ type: 'main', sn, cc, start: sn * 2, end: sn * 2 + 2, duration: 2 }) as unknown as Fragment;

function setup() {
  const calls: string[] = [];
  const hls = {
    stopLoad: () => calls.push('stopLoad'),
    recoverMediaError: () => calls.push('recoverMediaError'),
    startLoad: (at: number) => calls.push(`startLoad ${at.toFixed(1)}`),
  } as unknown as Hls;
  let range: [number, number] | null = [4, 8];
  const video = {
    currentTime: 5,
    paused: false,
    get buffered() {
      const r = range;
      return { length: r ? 1 : 0, start: () => r![0], end: () => r![1] };
    },
    removeAttribute: () => {},
    querySelectorAll: () => [],
    load: () => {
      calls.push('load');
      range = null;
      video.currentTime = 0;
    },
  };
  const recovered: string[] = [];
  const watch = watchSplices(hls, {
    video: () => video as unknown as HTMLVideoElement,
    schedule: (ms, action) => void setTimeout(action, ms),
    recovered: (detail) => recovered.push(detail),
  });
  return { calls, video, watch, recovered };
}

describe('crossing a splice in the shell', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('stops at the splice, plays out the buffer, then starts a fresh source inside the splice', () => {
    const { calls, video, watch, recovered } = setup();
    watch.appended(frag(2, 0));
    watch.appended(frag(3, 0));
    expect(calls).toEqual([]);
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
    expect(calls).toEqual(['stopLoad', 'stopLoad', 'load', 'recoverMediaError', 'startLoad 8.3']);
    expect(recovered).toHaveLength(1);
    // The fresh source's own appends, and the same splice met again, are left alone.
    watch.appended(frag(4, 1));
    watch.appended(frag(3, 0));
    watch.appended(frag(4, 1));
    vi.advanceTimersByTime(5000);
    expect(calls).toHaveLength(5);
  });

  it.each([
    ['paused', (v: { paused: boolean }) => (v.paused = true)],
    ['stuck short of the end', () => {}],
  ])('starts the fresh source at once when the picture is %s', (_what, change) => {
    const { calls, video, watch } = setup();
    watch.appended(frag(3, 0));
    watch.appended(frag(4, 1));
    video.currentTime = 5.5;
    vi.advanceTimersByTime(50);
    change(video);
    vi.advanceTimersByTime(1100);
    expect(calls).toEqual(['stopLoad', 'load', 'recoverMediaError', 'startLoad 8.3']);
  });

  it('does nothing without a splice or for other fragments', () => {
    const { calls, watch } = setup();
    watch.appended(frag(3, 0));
    watch.appended({ ...frag(4, 1), type: 'audio' } as unknown as Fragment);
    watch.loading(frag(4, 1));
    watch.appended(frag(4, 0));
    expect(calls).toEqual([]);
  });
});
