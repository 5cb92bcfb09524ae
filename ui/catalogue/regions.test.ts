import { describe, expect, it } from 'vitest';
import { REGIONS, getRegion, groupLabel, groupPrefix, groupsByRegion, regionOfGroup } from './regions';
import { displayGroupName } from './channel';

describe('groups and regions', () => {
  it.each([
    ['UK| SPORTS', 'Sports', 'SPORTS', 'UK', 'uk'],
    ['4K| MOVIES', 'Movies', 'MOVIES', '4K', 'special'],
    ['ASIA', 'ASIA', 'ASIA', 'ASIA', 'asia'],
    ['Asia', 'Asia', 'Asia', 'ASIA', 'asia'],
    ['Sports', 'Sports', 'Sports', 'SPORTS', 'other'],
    ['X| FHD', ' FHD', 'FHD', 'X', 'other'],
    [' exyu | Kids|Toons', 'Kids|Toons', 'Kids|Toons', 'EXYU', 'eastern-eu'],
  ])('%j', (group, display, label, prefix, region) => {
    expect(displayGroupName(group)).toBe(display);
    expect(groupLabel(group)).toBe(label);
    expect(groupPrefix(group)).toBe(prefix);
    expect(regionOfGroup(group)).toBe(region);
  });

  it('groups by region in order of first occurrence', () => {
    expect([...groupsByRegion(['DE| NEWS', 'UK| MOVIES', 'DE| SPORT'])]).toEqual([
      ['western-eu', ['DE| NEWS', 'DE| SPORT']],
      ['uk', ['UK| MOVIES']],
    ]);
  });

  it('puts each listed prefix in its own row, in any letter case, and the rest under Other', () => {
    const prefixes = REGIONS.flatMap((r) => r.prefixes);
    expect(prefixes.filter((p, i) => prefixes.indexOf(p) !== i)).toEqual([]);
    for (const region of REGIONS)
      for (const prefix of region.prefixes) {
        expect(regionOfGroup(`${prefix}| News`), prefix).toBe(region.id);
        expect(regionOfGroup(` ${prefix.toLowerCase()} |News`), prefix).toBe(region.id);
      }
    expect(regionOfGroup('MARS| News')).toBe('other');
    expect(getRegion('mars')).toMatchObject({ id: 'other', name: 'Other', flag: '??', prefixes: [] });
    expect(getRegion('apac').name).toBe('Asia-Pacific');
  });
});
