import { describe, expect, it } from 'vitest';
import type { Channel } from '../catalogue/types';
import { reminderChannelText, reminderStartText } from './reminderText';

const channels: Channel[] = [
  { id: 'm3u-1', name: 'One', number: 7, streamUrl: 'http://x/1' },
  { id: 'm3u-2', name: 'Two', number: 0, streamUrl: 'http://x/2' },
];

describe('reminder row texts', () => {
  it.each([
    ['a numbered channel', 'm3u-1', 'Ch. 7 · Saved name'],
    ['a channel without a number', 'm3u-2', 'Saved name'],
    ['a channel no longer listed', 'm3u-9', 'Saved name'],
  ])('%s', (_what, id, text) => {
    expect(reminderChannelText(id, 'Saved name', channels)).toBe(text);
  });

  it('gives only the time today, and the short date before it on another day', () => {
    const now = new Date(2026, 5, 10, 12, 0).getTime();
    const today = reminderStartText(new Date(2026, 5, 10, 20, 5).getTime(), now);
    const later = reminderStartText(new Date(2026, 5, 11, 20, 5).getTime(), now);
    const time = new Date(2026, 5, 10, 20, 5).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
    expect(today).toBe(time);
    expect(later).toBe(
      new Date(2026, 5, 11).toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' }) +
        ' ' +
        time,
    );
    expect(later).not.toBe(today);
  });
});
