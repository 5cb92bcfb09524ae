// The region table of channel groups: a group "<prefix>|<label>" belongs to the region
// whose row lists the prefix, else to "Other".
import type { Region } from './types';

export const REGIONS: readonly Region[] = [
  { id: 'us', name: 'United States', flag: 'US', prefixes: ['US'] },
  { id: 'ca', name: 'Canada', flag: 'CA', prefixes: ['CA'] },
  { id: 'uk', name: 'UK & Ireland', flag: 'GB', prefixes: ['UK', 'IE'] },
  { id: 'latam', name: 'Latin America', flag: 'MX', prefixes: ['LA', 'MX', 'BR', 'CR', 'BO', 'VE', 'SU'] },
  {
    id: 'western-eu',
    name: 'Western Europe',
    flag: 'EU',
    prefixes: ['FR', 'DE', 'AT', 'CH', 'NL', 'BE', 'ES', 'PT', 'IT'],
  },
  { id: 'scandinavia', name: 'Scandinavia', flag: 'SE', prefixes: ['SE', 'DK', 'NO', 'FI', 'IS'] },
  {
    id: 'eastern-eu',
    name: 'Eastern Europe',
    flag: 'PL',
    prefixes: [
      'PL',
      'GR',
      'CY',
      'AL',
      'HU',
      'RO',
      'BG',
      'CZ',
      'SR',
      'BH',
      'HR',
      'MK',
      'SI',
      'CG',
      'EXYU',
      'RU',
      'LT',
      'GE',
    ],
  },
  { id: 'arabic', name: 'Arabic & Middle East', flag: 'SA', prefixes: ['AR', 'IL', 'IR', 'KU', 'TR'] },
  { id: 'asia', name: 'South Asia', flag: 'IN', prefixes: ['ASIA'] },
  {
    id: 'apac',
    name: 'Asia-Pacific',
    flag: 'AU',
    prefixes: ['AU', 'NZ', 'SG', 'JP', 'TN', 'PH', 'HK', 'KR', 'TH', 'VI', 'ID', 'MA', 'UZ', 'KZ', 'AM', 'AZ', 'AG'],
  },
  { id: 'africa', name: 'Africa', flag: 'ZA', prefixes: ['AFR'] },
  { id: 'special', name: 'Special', flag: '4K', prefixes: ['4K', '8K', 'WT', 'TS', 'RX', 'ED', 'RM', 'MC'] },
];

/** The region of every group whose prefix is in no row of the table. */
export const OTHER_REGION: Region = { id: 'other', name: 'Other', flag: '??', prefixes: [] };

export const REGION_BY_PREFIX: ReadonlyMap<string, string> = new Map(
  REGIONS.flatMap((r) => r.prefixes.map((p) => [p.toUpperCase(), r.id] as [string, string])),
);

export function getRegion(id: string): Region {
  return REGIONS.find((r) => r.id === id) ?? OTHER_REGION;
}

/** Text before the first "|" (or the whole group), trimmed and upper-cased. */
export function groupPrefix(group: string): string {
  const bar = group.indexOf('|');
  return (bar < 0 ? group : group.slice(0, bar)).trim().toUpperCase();
}

/** Text after the first "|" (or the whole group), trimmed. */
export function groupLabel(group: string): string {
  const bar = group.indexOf('|');
  return (bar < 0 ? group : group.slice(bar + 1)).trim();
}

export function regionOfGroup(group: string): string {
  return REGION_BY_PREFIX.get(groupPrefix(group)) ?? OTHER_REGION.id;
}

/** Region id → groups of that region, in input order; keys in order of first occurrence. */
export function groupsByRegion(groups: readonly string[]): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const group of groups) {
    const region = regionOfGroup(group);
    const list = out.get(region);
    if (list) list.push(group);
    else out.set(region, [group]);
  }
  return out;
}
