// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

/** A source buffer that records what it is given. */
class FakeBuffer extends EventTarget {
  readonly appended: number[] = [];
  constructor(readonly type: string) {
    super();
  }
  appendBuffer(data: Uint8Array) {
    this.appended.push(data.byteLength);
  }
}

/** A media source that opens when the test says so and records the buffers it is given. */
class FakeSource extends EventTarget {
  static created: FakeSource[] = [];
  static refuse = false;
  static isTypeSupported(type: string) {
    return type.startsWith('video/mp4');
  }
  readonly buffers: FakeBuffer[] = [];
  constructor() {
    super();
    FakeSource.created.push(this);
  }
  addSourceBuffer(type: string) {
    if (FakeSource.refuse) throw new Error('QuotaExceededError');
    const buffer = new FakeBuffer(type);
    this.buffers.push(buffer);
    return buffer;
  }
}

let videos: HTMLVideoElement[];

/** A fresh copy of the module: it warms once per page. */
async function warmup() {
  vi.resetModules();
  return import('./warmup');
}

beforeEach(() => {
  FakeSource.created = [];
  FakeSource.refuse = false;
  vi.stubGlobal('MediaSource', FakeSource);
  vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:warm');
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
  videos = [];
  const create = document.createElement.bind(document);
  vi.spyOn(document, 'createElement').mockImplementation(((name: string) => {
    const element = create(name);
    if (name === 'video') videos.push(element as HTMLVideoElement);
    return element;
  }) as typeof document.createElement);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('media pipeline warm-up', () => {
  it('decodes the first frame of its clip on a muted element never shown, then releases it all, once per page', async () => {
    const { warmMediaPipeline } = await warmup();
    const first = warmMediaPipeline();
    const second = warmMediaPipeline();
    expect(FakeSource.created).toHaveLength(1);
    expect(videos).toHaveLength(1);
    expect(videos[0]).toMatchObject({ muted: true, isConnected: false });
    expect(videos[0].getAttribute('src')).toBe('blob:warm');
    FakeSource.created[0].dispatchEvent(new Event('sourceopen'));
    const [buffer] = FakeSource.created[0].buffers;
    expect(buffer.type).toBe('video/mp4; codecs="avc1.42C01E,mp4a.40.2"');
    // (A fragmented MP4 of two tracks: its header alone is over a kilobyte.)
    expect(buffer.appended[0]).toBeGreaterThan(1000);
    expect(videos[0].hasAttribute('src')).toBe(true);
    videos[0].dispatchEvent(new Event('loadeddata'));
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(videos[0].hasAttribute('src')).toBe(false);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:warm');
  });

  it.each<[string, { before?: () => void; after?: (source: FakeSource) => void }, number]>([
    ['refuses the clip', { before: () => (FakeSource.refuse = true) }, 0],
    ['fails to append it', { after: (source) => source.buffers[0].dispatchEvent(new Event('error')) }, 0],
    ['never shows its first frame', {}, 10_000],
  ])('lets an opened source go that %s', async (_what, fault, afterMs) => {
    vi.useFakeTimers();
    const { warmMediaPipeline } = await warmup();
    let opened: boolean | undefined;
    void warmMediaPipeline().then((value) => (opened = value));
    const source = FakeSource.created[0];
    fault.before?.();
    source.dispatchEvent(new Event('sourceopen'));
    fault.after?.(source);
    await vi.advanceTimersByTimeAsync(afterMs);
    expect(opened).toBe(true);
    expect(videos[0].hasAttribute('src')).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('lets a source go that never opens', async () => {
    vi.useFakeTimers();
    const { warmMediaPipeline } = await warmup();
    let opened: boolean | undefined;
    void warmMediaPipeline().then((value) => (opened = value));
    await vi.advanceTimersByTimeAsync(9_999);
    expect(opened).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(opened).toBe(false);
    expect(videos[0].hasAttribute('src')).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('leaves the pipeline alone once a stream has opened it', async () => {
    const { mediaPipelineOpened, warmMediaPipeline } = await warmup();
    mediaPipelineOpened();
    expect(await warmMediaPipeline()).toBe(true);
    expect(FakeSource.created).toHaveLength(0);
  });

  it('does nothing where there is no MediaSource', async () => {
    vi.stubGlobal('MediaSource', undefined);
    const { warmMediaPipeline } = await warmup();
    expect(await warmMediaPipeline()).toBe(false);
    expect(videos).toHaveLength(0);
  });

  it('waits for an idle moment, and a cancelled one never warms', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('requestIdleCallback', undefined);
    const { warmMediaPipelineWhenIdle } = await warmup();
    warmMediaPipelineWhenIdle()();
    const keep = warmMediaPipelineWhenIdle();
    expect(videos).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(videos).toHaveLength(1);
    keep();
  });
});
