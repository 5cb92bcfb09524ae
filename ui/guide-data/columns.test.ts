import { expect, test } from 'vitest';
import { fromColumns, toColumns } from './columns';
import type { Program } from './types';

test('programmes survive the column form with absent fields left absent', () => {
  const programs: Program[] = [
    { id: 'a-1', channelId: 'a', title: 'T', description: 'd', startTime: 1, endTime: 2, category: 'News' },
    { id: 'a--5', channelId: 'a', title: 'No Title', startTime: -5, endTime: 2 },
    { id: 'b-3', channelId: 'b', title: 'U', startTime: 3, endTime: 3, category: 'Kids' },
  ];
  const back: Program[] = [];
  fromColumns(structuredClone(toColumns(programs)), (p) => back.push(p));
  expect(back).toEqual(programs);
  expect('description' in back[1] || 'category' in back[1]).toBe(false);
});
