import { describe, expect, it } from 'vitest';
import type { Channel } from '../catalogue/types';
import { canSwitchTo, neighbourChannel } from './channelSwitch';
import { formatLevelBitrate, trackLabel, trackMeta } from './streamLabels';

describe('level bitrate', () => {
  it.each([
    [800_000, '800 kbps'],
    [1_000_000, '1.0 Mbps'],
    [2_500_000, '2.5 Mbps'],
    [999_499, '999 kbps'],
    [0, '0 kbps'],
  ])('%d reads %s', (bitrate, text) => {
    expect(formatLevelBitrate(bitrate)).toBe(text);
  });
});

describe('track labels', () => {
  it.each([
    { track: { id: 2, name: '', lang: '' }, word: 'Track', label: 'Track 3', meta: undefined },
    { track: { id: 0, name: 'English', lang: 'eng' }, word: 'Track', label: 'English', meta: 'ENG' },
    { track: { id: 0, name: '', lang: 'eng' }, word: 'Track', label: 'eng', meta: undefined },
    { track: { id: 4, name: '', lang: '' }, word: 'Subtitle', label: 'Subtitle 5', meta: undefined },
  ] as const)('$label', ({ track, word, label, meta }) => {
    expect(trackLabel(track, word)).toBe(label);
    expect(trackMeta(track)).toBe(meta);
  });
});

describe('channel up and down', () => {
  const ch = (id: string, streamUrl = `http://x/${id}`): Channel => ({ id, name: id, streamUrl, number: 0 });
  const list = [ch('a'), ch('b'), ch('c')];
  it.each([
    { position: 0, direction: 'up', target: 'c' },
    { position: 2, direction: 'down', target: 'a' },
    { position: 1, direction: 'up', target: 'a' },
    { position: 1, direction: 'down', target: 'c' },
    { position: -1, direction: 'up', target: 'a' },
    { position: -1, direction: 'down', target: 'a' },
  ] as const)('$direction from $position lands on $target', ({ position, direction, target }) => {
    expect(neighbourChannel(list, position, direction)?.id).toBe(target);
  });

  it('guards: an empty list, the playing channel itself, a channel without a stream', () => {
    expect(neighbourChannel([], 0, 'up')).toBeUndefined();
    const only = [ch('a')];
    expect(canSwitchTo(neighbourChannel(only, 0, 'down'), 'a')).toBe(false);
    expect(canSwitchTo(ch('b', ''), 'a')).toBe(false);
    expect(canSwitchTo(ch('b'), 'a')).toBe(true);
  });
});
