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
  media: FakeVideo | null = null;
  attachMedia(media?: FakeVideo) {
    this.calls.push('attachMedia');
    // As hls.js does with a managed media source: a source child on the element.
    this.media = media ?? null;
    media?.sources.push({ remove: () => media.sources.splice(0) });
  }
  startLoad(at?: number) {
    this.calls.push(at === undefined ? 'startLoad' : `startLoad ${at}`);
  }
  recoverMediaError() {
    this.calls.push('recoverMediaError');
    // Detaches as destroy() does, then attaches again and loads on from the element's time.
    const media = this.media;
    const time = media?.currentTime ?? 0;
    this.endStreamOfAttached();
    media?.sources.push({ remove: () => media.sources.splice(0) });
    if (time) this.calls.push(`startLoad ${time}`);
  }
  stopLoad() {
    this.calls.push('stopLoad');
  }
  swapAudioCodec() {
    this.calls.push('swapAudioCodec');
  }
  destroy() {
    // As hls.js detaches: a media source still on the element is open, and its stream is
    // ended (the end that seeks a playing element back to 0); then the element is released.
    this.endStreamOfAttached();
    this.media = null;
    this.destroyed = true;
  }
  private endStreamOfAttached() {
    const media = this.media;
    if (media && media.sources.length > 0) {
      this.calls.push('endOfStream');
      media.sources.splice(0);
      media.load();
    }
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
  /** Source children (hls.js attaches through one). */
  sources: Array<{ remove(): void }> = [];
  querySelectorAll(selector: string) {
    return selector === 'source' ? [...this.sources] : [];
  }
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
    this.currentTime = 0;
  }
  fire(name: string) {
    this.dispatchEvent(new Event(name));
  }
  asElement() {
    return this as unknown as HTMLVideoElement;
  }
}
