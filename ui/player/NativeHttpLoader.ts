// hls.js loader that fetches playlists, segments and keys through the shell's HTTP
// service, which is not bound by the web view's cross-origin rules. One object serves
// exactly one request.
import type { HlsConfig, Loader, LoaderCallbacks, LoaderConfiguration, LoaderContext, LoaderStats } from 'hls.js';
import { releaseBody, failureText } from '../platform/failure';
import { shellFetch } from '../platform/http';
import { LimitError, type ResponseLimitKind, responseLimits, withinLimits } from '../platform/responseLimits';

const DEFAULT_TIMEOUT_MS = 20_000;

function now(): number {
  return performance.now();
}

function newStats(): LoaderStats {
  return {
    aborted: false,
    loaded: 0,
    retry: 0,
    total: 0,
    chunkCount: 0,
    bwEstimate: 0,
    loading: { start: 0, first: 0, end: 0 },
    parsing: { start: 0, end: 0 },
    buffering: { start: 0, first: 0, end: 0 },
  };
}

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The size a response announces: a byte range's length, else its content length. */
export function expectedSize(response: Response): number | undefined {
  const range = /^bytes\s+(\d+)-(\d+)\//i.exec(response.headers.get('content-range') ?? '');
  if (range) return Number(range[2]) - Number(range[1]) + 1;
  const length = response.headers.get('content-length');
  if (length === null || length.trim() === '') return undefined;
  const n = Number(length);
  return Number.isFinite(n) ? n : undefined;
}

/**
 * The size bound of a request by what hls.js asks for: a key (its context names the key), a
 * segment (it names the fragment), else a playlist. Past it the body is cancelled in the shell
 * and the load fails as a network error.
 */
export function limitKindOf(context: LoaderContext): ResponseLimitKind {
  if ('keyInfo' in context && context.keyInfo) return 'hlsKey';
  if ('frag' in context && context.frag) return 'hlsSegment';
  return 'hlsPlaylist';
}

/**
 * An hls.js error of a body past its size cap (the loader hands the limit's error on as the
 * request's details). hls.js reports a live segment's as non-fatal and goes on to the next
 * segment, which is as large: recovery answers it itself.
 */
export function bodyTooLarge(data: { networkDetails?: unknown }): boolean {
  return data.networkDetails instanceof LimitError && !data.networkDetails.timedOut;
}

export class NativeHttpLoader implements Loader<LoaderContext> {
  context: LoaderContext | null = null;
  stats: LoaderStats = newStats();
  private callbacks: LoaderCallbacks<LoaderContext> | null = null;
  private controller: AbortController | null = null;
  private response: Response | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  // hls.js hands its configuration to every loader; this one needs nothing from it.
  constructor(_config?: HlsConfig) {}

  load(context: LoaderContext, config: LoaderConfiguration, callbacks: LoaderCallbacks<LoaderContext>): void {
    if (this.stats.loading.start) throw new Error('Loader can only be used once.');
    this.context = context;
    this.callbacks = callbacks;
    const controller = new AbortController();
    this.controller = controller;
    this.stats.loading.start = now();

    const headers: Record<string, string> = { ...(context.headers ?? {}) };
    if (context.rangeEnd) {
      // hls.js gives an exclusive end; the header carries an inclusive one.
      headers.Range = `bytes=${context.rangeStart ?? 0}-${context.rangeEnd - 1}`;
    }

    // The total limit, as hls.js's own loaders apply it: until the headers arrive only the
    // time-to-first-byte limit runs, then whatever is left of the total load time.
    const policy = config.loadPolicy;
    const total = finite(policy?.maxLoadTimeMs)
      ? policy.maxLoadTimeMs
      : config.timeout
        ? config.timeout
        : DEFAULT_TIMEOUT_MS;
    const firstByte =
      finite(policy?.maxTimeToFirstByteMs) && policy.maxTimeToFirstByteMs > 0 ? policy.maxTimeToFirstByteMs : total;
    this.arm(Math.min(firstByte, total));

    void this.run(context, headers, controller.signal, total);
  }

  private async run(
    context: LoaderContext,
    headers: Record<string, string>,
    signal: AbortSignal,
    totalMs: number,
  ): Promise<void> {
    const stats = this.stats;
    try {
      const response = await withinLimits(
        (limited) => shellFetch(context.url, { method: 'GET', headers, signal: limited }),
        responseLimits(limitKindOf(context)),
        signal,
      );
      if (stats.aborted) {
        releaseBody(response);
        return;
      }
      this.response = response;
      stats.loading.first = Math.max(now(), stats.loading.start);
      this.arm(Math.max(0, totalMs - (stats.loading.first - stats.loading.start)));

      if (response.status < 200 || response.status > 299) {
        this.clearTimer();
        releaseBody(response);
        this.callbacks?.onError(
          { code: response.status, text: response.statusText || 'HTTP load failed' },
          context,
          response,
          stats,
        );
        return;
      }

      const size = expectedSize(response);
      if (size) stats.total = size;

      let data: string | ArrayBuffer;
      if (context.responseType === 'arraybuffer') data = await response.arrayBuffer();
      else if (context.responseType === 'json') data = JSON.stringify(await response.json());
      else data = await response.text();

      if (stats.aborted) return;
      this.clearTimer();
      stats.loading.end = Math.max(now(), stats.loading.first);
      stats.loaded = typeof data === 'string' ? data.length : data.byteLength;
      stats.total = size ? size : stats.loaded;

      const callbacks = this.callbacks;
      if (!callbacks) return;
      callbacks.onProgress?.(stats, context, data, response);
      callbacks.onSuccess({ url: response.url || context.url, data, code: response.status }, stats, context, response);
    } catch (failure) {
      this.clearTimer();
      if (stats.aborted || !this.callbacks) return;
      this.callbacks.onError(
        { code: 0, text: failureText(failure, 'Native HTTP load failed') },
        context,
        failure,
        stats,
      );
    }
  }

  private arm(ms: number): void {
    this.clearTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.stats.aborted || !this.context || !this.callbacks) return;
      const { context, callbacks } = this;
      this.cancel();
      callbacks.onTimeout(this.stats, context, this.response);
    }, ms);
  }

  private clearTimer(): void {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
  }

  private cancel(): void {
    this.stats.aborted = true;
    this.controller?.abort();
    this.clearTimer();
  }

  abort(): void {
    this.cancel();
    if (this.context && this.callbacks?.onAbort) this.callbacks.onAbort(this.stats, this.context, this.response);
  }

  destroy(): void {
    this.cancel();
    this.callbacks = null;
    this.context = null;
    this.response = null;
  }

  getCacheAge(): number | null {
    const age = this.response?.headers.get('age');
    if (age === null || age === undefined || age.trim() === '') return null;
    const n = Number(age);
    return Number.isFinite(n) ? n : null;
  }

  getResponseHeader(name: string): string | null {
    return this.response?.headers.get(name) ?? null;
  }
}
