// Fakes for engine tests: an hls.js stand-in that records calls and emits on demand, and a
// media element whose buffer, ready state and events the test controls.
import Hls from 'hls.js';

type Handler = (event: string, data: any) => void;

export class FakeHls {
  static instances: FakeHls[] = [];
  static supported = true;
  static isSupported() {
    return FakeHls.supported;
  }
  static reset() {
    FakeHls.instances = [];
    FakeHls.supported = true;
  }

  readonly handlers = new Map<string, Handler[]>();
  readonly calls: string[] = [];
  levels: Array<{ height: number; width: number; bitrate: number; videoCodec?: string; audioCodec?: string }> = [];
  currentLevel = -1;
  autoLevelEnabled = true;
  autoLevelCapping = -1;
  startLevel = 0;
  audioTracks: Array<{ id: number; name?: string; lang?: string }> = [];
  audioTrack = 0;
  subtitleTracks: Array<{ id: number; name?: string; lang?: string }> = [];
  subtitleTrack = -1;
  bandwidthEstimate = NaN;
  latency = NaN;
  targetLatency = NaN;
  destroyed = false;

  constructor(readonly config: Record<string, unknown>) {
    FakeHls.instances.push(this);
  }
  on(event: string, handler: Handler) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
  }
  emit(event: string, data: any = {}) {
    for (const handler of this.handlers.get(event) ?? []) handler(event, data);
  }
  error(data: Record<string, unknown>) {
    this.emit(Hls.Events.ERROR, data);
  }
  loadSource(url: string) {
    this.calls.push(`loadSource ${url}`);
  }
  attachMedia() {
    this.calls.push('attachMedia');
  }
  startLoad() {
    this.calls.push('startLoad');
  }
  recoverMediaError() {
    this.calls.push('recoverMediaError');
  }
  swapAudioCodec() {
    this.calls.push('swapAudioCodec');
  }
  destroy() {
    this.destroyed = true;
  }
  withLevels(heights: number[]) {
    this.levels = heights.map((height, i) => ({ height, width: height * 2, bitrate: (i + 1) * 1e6 }));
    return this;
  }
}

export class FakeVideo extends EventTarget {
  readyState = 0;
  currentTime = 0;
  ranges: Array<[number, number]> = [];
  src = '';
  error: MediaError | null = null;
  plays = 0;
  loads = 0;
  get buffered() {
    const ranges = this.ranges;
    return {
      length: ranges.length,
      start: (i: number) => ranges[i][0],
      end: (i: number) => ranges[i][1],
    } as TimeRanges;
  }
  play() {
    this.plays++;
    return Promise.resolve();
  }
  canPlayType() {
    return '';
  }
  removeAttribute(name: string) {
    if (name === 'src') this.src = '';
  }
  load() {
    this.loads++;
  }
  fire(name: string) {
    this.dispatchEvent(new Event(name));
  }
  asElement() {
    return this as unknown as HTMLVideoElement;
  }
}
