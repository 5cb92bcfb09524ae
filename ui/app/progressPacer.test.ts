import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ProgressPacer } from './progressPacer';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// What the screen shows over time: [ms since start, text].
function screen() {
  const start = Date.now();
  const seen: Array<[number, string]> = [];
  return { seen, show: (text: string) => seen.push([Date.now() - start, text]) };
}

describe('progress pacer', () => {
  test('texts reported in one tick each show, in order, 300 ms apart', async () => {
    const { seen, show } = screen();
    const pacer = new ProgressPacer(show, 300);
    for (const t of [
      'Connecting...',
      'Authenticating...',
      'Trying primary server...',
      'Connected via fallback 1 server',
    ]) {
      pacer.push(t);
    }
    await vi.advanceTimersByTimeAsync(2_000);
    expect(seen).toEqual([
      [0, 'Connecting...'],
      [300, 'Authenticating...'],
      [600, 'Trying primary server...'],
      [900, 'Connected via fallback 1 server'],
    ]);
  });

  test('a text that comes after the last one had its time shows at once', async () => {
    const { seen, show } = screen();
    const pacer = new ProgressPacer(show, 300);
    pacer.push('a');
    await vi.advanceTimersByTimeAsync(1_000);
    pacer.push('b');
    pacer.push('c');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(seen).toEqual([
      [0, 'a'],
      [1_000, 'b'],
      [1_300, 'c'],
    ]);
  });

  test.each([
    ['still queued texts', ['a', 'b', 'c'], 0, 900],
    ['the last text still inside its time', ['a'], 100, 300],
    ['nothing left to show', ['a'], 500, 500],
  ])('drained waits for %s', async (_what, texts, after, expected) => {
    const pacer = new ProgressPacer(() => {}, 300);
    const start = Date.now();
    for (const t of texts) pacer.push(t);
    await vi.advanceTimersByTimeAsync(after);
    let at = -1;
    void pacer.drained().then(() => (at = Date.now() - start));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(at).toBe(expected);
  });

  test('a wall clock stepped back does not hold the next text', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] });
    const seen: string[] = [];
    const pacer = new ProgressPacer((text) => seen.push(text));
    pacer.push('Connecting...');
    // The system clock is set an hour back (a time sync, a change of zone setting).
    vi.setSystemTime(Date.now() - 3_600_000);
    pacer.push('Loading channels...');
    await vi.advanceTimersByTimeAsync(300);
    expect(seen).toEqual(['Connecting...', 'Loading channels...']);
    let drained = false;
    void pacer.drained().then(() => (drained = true));
    await vi.advanceTimersByTimeAsync(300);
    expect(drained).toBe(true);
  });

  test('destroy drops what is queued, clears its timer and lets waiters go', async () => {
    const { seen, show } = screen();
    const pacer = new ProgressPacer(show, 300);
    pacer.push('a');
    pacer.push('b');
    let released = false;
    void pacer.drained().then(() => (released = true));
    pacer.destroy();
    pacer.push('c');
    await vi.advanceTimersByTimeAsync(0);
    expect(released).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(seen).toEqual([[0, 'a']]);
  });
});
