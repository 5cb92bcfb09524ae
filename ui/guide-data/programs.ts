// Programme look-ups that the player screen's panels (and quick tune) share: which programme
// airs at a moment and which comes after it.
import type { Program } from './types';

/** Index of the first programme with start ≤ time < end; 0 when none airs; -1 for an empty list. */
export function airingIndex(list: readonly Program[], time: number): number {
  if (list.length === 0) return -1;
  for (let i = 0; i < list.length; i++) {
    const p = list[i];
    if (p.startTime <= time && time < p.endTime) return i;
  }
  return 0;
}

/** The first programme airing at `time`, or undefined (no fallback to the list's first). */
export function airingProgram(list: readonly Program[] | undefined, time: number): Program | undefined {
  if (!list) return undefined;
  for (const p of list) if (p.startTime <= time && time < p.endTime) return p;
  return undefined;
}

/** The first programme that starts at or after `current` ends: gaps are skipped, overlaps not taken. */
export function programAfter(list: readonly Program[], current: Program): Program | undefined {
  for (const p of list) if (p.startTime >= current.endTime) return p;
  return undefined;
}
