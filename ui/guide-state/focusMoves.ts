// How the keyboard focus moves over rows of programme lists; the guide's focus and the mini
// guide's follow the same rule. Up and down keep one reference time, so a run of vertical moves
// lands on what airs at that moment on each row; left and right step to the neighbouring
// programme and take its middle as the new reference time.
import { airingIndex, programMiddle } from '../guide-data/programs';
import type { Program } from '../guide-data/types';

/**
 * One row up or down, not past either end (from no row, -1, both land on the first), and the
 * index of the programme airing there at `reference`: else the row's first, -1 for an empty row.
 */
export function moveFocusRow(
  rowCount: number,
  row: number,
  direction: 'up' | 'down',
  programsOf: (row: number) => readonly Program[],
  reference: number,
): { row: number; index: number } {
  const next = direction === 'up' ? Math.max(0, row - 1) : Math.min(rowCount - 1, row + 1);
  return { row: next, index: airingIndex(programsOf(next), reference) };
}

/**
 * The focused programme's neighbour before or after it, bounded by the list's ends, with its
 * middle as the new reference time; null when `index` names no programme of the list.
 */
export function moveFocusProgram(
  list: readonly Program[],
  index: number,
  direction: 'left' | 'right',
): { index: number; reference: number } | null {
  if (index < 0 || index >= list.length) return null;
  const next = direction === 'left' ? Math.max(0, index - 1) : Math.min(list.length - 1, index + 1);
  return { index: next, reference: programMiddle(list[next]) };
}
