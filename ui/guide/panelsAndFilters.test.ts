// The pure parts of the channel panel and the filter bar: now and next, region cards,
// category search and the button label.
import { describe, expect, it } from 'vitest';
import type { Program } from '../guide-data/types';
import { nowAndNext } from './ChannelInfoPanel';
import { channelTagClass } from './channelTags';
import { categoryItems, filterButtonLabel, regionCards } from './EpgFilterBar';
import { programme } from '../../tests/builders';

const H = 3_600_000;
const p = (title: string, startH: number, endH: number): Program =>
  programme('c', startH * H, endH * H, { id: title, title });

describe('nowAndNext', () => {
  const list = [p('ten', 10, 11), p('half past eleven', 11.5, 12.5), p('one', 13, 14)];
  it.each([
    ['current 10–11, next at 11:30', 10.5, 'ten', 'half past eleven'],
    ['no current: next is the first after now', 11.2, undefined, 'half past eleven'],
    ['at a start instant that one is current', 13, 'one', undefined],
    ['before everything', 5, undefined, 'ten'],
    ['after everything', 20, undefined, undefined],
  ])('%s', (_what, nowH, current, next) => {
    const r = nowAndNext(list, nowH * H);
    expect(r.current?.title).toBe(current);
    expect(r.next?.title).toBe(next);
  });

  it('a channel without guide data has neither', () => {
    expect(nowAndNext([], 0)).toEqual({ current: undefined, next: undefined });
  });
});

describe('filter bar', () => {
  const map = new Map<string, string[]>([
    ['other', ['Misc']],
    ['uk', ['UK| Sport HD', 'UK| Entertainment', 'UK| News']],
    ['us', ['US| News']],
  ]);

  it('lists regions in the table order, then Other', () => {
    expect(regionCards(map).map((r) => r.name)).toEqual(['United States', 'UK & Ireland', 'Other']);
    expect(regionCards(new Map([['other', ['x']]])).map((r) => r.name)).toEqual(['Other']);
  });

  it.each([
    ['', ['UK| Entertainment', 'UK| News', 'UK| Sport HD']],
    ['sport', ['UK| Sport HD']],
    ['SPORT', ['UK| Sport HD']],
    ['uk', []], // only the part after the first "|" is searched
    [' news', []], // the search text is not trimmed
    ['nothing', []],
  ])('search %j', (search, expected) => {
    expect(categoryItems(map, 'uk', search)).toEqual(expected);
  });

  it('sorts by code units', () => {
    expect(categoryItems(new Map([['x', ['b', 'B', 'a', 'Ä']]]), 'x', '')).toEqual(['B', 'a', 'b', 'Ä']);
    expect(categoryItems(map, 'nowhere', '')).toEqual([]);
  });

  it.each([
    [null, null, 'All Channels'],
    ['uk', null, 'UK & Ireland (all)'],
    ['uk', 'UK| Sport HD', 'UK & Ireland › Sport'], // the cleaned group name,
  ])('label for %s / %s', (region, category, label) => {
    expect(filterButtonLabel(region, category)).toBe(label);
  });
});

describe('channelTagClass', () => {
  it.each([
    ['HD', 'channel-tag-hd'],
    ['Multi-Sub', 'channel-tag-multisub'],
    ['HDR10', 'channel-tag-hdr10'],
    ['Ultra RAW', 'channel-tag-ultraraw'],
  ])('%s → %s', (tag, cls) => expect(channelTagClass(tag)).toBe(cls));
});
