import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StatusLine } from './statusLine';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('StatusLine', () => {
  it('replaces a shown text at once and gives the new one its own full time', () => {
    const line = new StatusLine();
    line.show('Favorites cleared.');
    vi.advanceTimersByTime(2500);
    line.show('Imported 2 favorites.', 5000);
    expect(line.text).toBe('Imported 2 favorites.');
    vi.advanceTimersByTime(4999);
    expect(line.text).toBe('Imported 2 favorites.');
    vi.advanceTimersByTime(1);
    expect(line.text).toBeNull();
  });

  it('tells its listeners, and shows nothing and keeps no timer after destroy', () => {
    const line = new StatusLine();
    const seen: (string | null)[] = [];
    line.subscribe(() => seen.push(line.text));
    line.show('Export failed.');
    line.destroy();
    line.show('Exported 1 favorites.');
    expect(vi.getTimerCount()).toBe(0);
    expect(seen).toEqual(['Export failed.']);
  });
});
