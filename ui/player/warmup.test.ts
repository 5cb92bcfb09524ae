// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

/** A media source that opens when the test says so and records the buffers it is given. */
class FakeSource extends EventTarget {
  static created: FakeSource[] = [];
  static refuse = false;
  static isTypeSupported(type: string) {
    return type.startsWith('video/');
  }
  readonly buffers: string[] = [];
  constructor() {
    super();
    FakeSource.created.push(this);
  }
  addSourceBuffer(type: string) {
    if (FakeSource.refuse) throw new Error('QuotaExceededError');
    this.buffers.push(type);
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
  it.each([
    ['opens', false, ['video/mp4; codecs="avc1.42E01E"']],
    ['opens but refuses the buffers', true, []],
  ])('releases a source that %s, once per page, on a muted element never shown', async (_what, refuse, buffers) => {
    FakeSource.refuse = refuse;
    const { warmMediaPipeline } = await warmup();
    const first = warmMediaPipeline();
    const second = warmMediaPipeline();
    expect(FakeSource.created).toHaveLength(1);
    expect(videos).toHaveLength(1);
    expect(videos[0].muted).toBe(true);
    expect(videos[0].isConnected).toBe(false);
    expect(videos[0].getAttribute('src')).toBe('blob:warm');
    FakeSource.created[0].dispatchEvent(new Event('sourceopen'));
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(FakeSource.created[0].buffers).toEqual(buffers);
    expect(videos[0].hasAttribute('src')).toBe(false);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:warm');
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
