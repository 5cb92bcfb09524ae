// What airs when on one channel: the programme airing at a moment, the one after it, and the
// programmes inside a time range. Every list is sorted by start time, but guides keep
// overlapping programmes (a film with a short news slot inside it), so end times need not rise
// with start times: nothing here assumes they do.
import { guideChannelKey } from '../catalogue/channel';
import type { Channel } from '../catalogue/types';
import { PackedProgramMap } from './packedMap';
import type { Program } from './types';

type Timed = Pick<Program, 'startTime' | 'endTime'>;

/** The one list of every channel without programmes, so that memoised rows keep their props. */
export const NO_PROGRAMS: readonly Program[] = Object.freeze([]);

/** A channel's programmes in a guide map (kept under its guide channel key); NO_PROGRAMS without any. */
export function channelPrograms(
  programs: ReadonlyMap<string, readonly Program[]>,
  channel: Channel,
): readonly Program[] {
  return programs.get(guideChannelKey(channel)) ?? NO_PROGRAMS;
}

/** Whether a channel has any programme in a guide map (without building its list where it is not yet built). */
export function hasPrograms(programs: ReadonlyMap<string, readonly Program[]>, channel: Channel): boolean {
  const key = guideChannelKey(channel);
  if (programs instanceof PackedProgramMap) return programs.countOf(key) > 0;
  return (programs.get(key)?.length ?? 0) > 0;
}

/** Start ≤ time < end. */
export function airsAt(program: Timed, time: number): boolean {
  return program.startTime <= time && time < program.endTime;
}

/** The middle of a programme: where a sideways focus move puts the reference time. */
export function programMiddle(program: Timed): number {
  return program.startTime + (program.endTime - program.startTime) / 2;
}

/**
 * Per list, the running maximum of its end times, which rises even where the ends do not; null
 * for a list whose own end times rise (nearly every guide), which needs no copy. Lists are never
 * changed once built; the length check catches a list that grew all the same.
 */
const runningEnds = new WeakMap<readonly Timed[], { length: number; ends: Float64Array | null }>();

function runningEndsOf(list: readonly Timed[]): Float64Array | null {
  const cached = runningEnds.get(list);
  if (cached && cached.length === list.length) return cached.ends;
  let ends: Float64Array | null = null;
  let last = -Infinity;
  for (let i = 0; i < list.length; i++) {
    const end = list[i].endTime;
    // (also true for a missing end time, which the running maximum then skips)
    if (!(end >= last)) {
      ends = new Float64Array(list.length);
      let max = -Infinity;
      for (let j = 0; j < list.length; j++) {
        const e = list[j].endTime;
        if (e > max) max = e;
        ends[j] = max;
      }
      break;
    }
    last = end;
  }
  runningEnds.set(list, { length: list.length, ends });
  return ends;
}

/**
 * Index of the first programme not over by `time`: every one before it has ended at or before
 * `time`. `ends` is the list's running end times, or null when its own end times rise.
 */
function firstNotOverBy(list: readonly Timed[], time: number, ends = runningEndsOf(list)): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if ((ends ? ends[mid] : list[mid].endTime) <= time) low = mid + 1;
    else high = mid;
  }
  return low;
}

/** Index of the first programme airing at `time`; 0 when none airs; -1 for an empty list. */
export function airingIndex(list: readonly Timed[], time: number): number {
  if (list.length === 0) return -1;
  for (let i = firstNotOverBy(list, time); i < list.length && list[i].startTime <= time; i++) {
    if (time < list[i].endTime) return i;
  }
  return 0;
}

/** The first programme airing at `time`, or undefined (no fallback to the list's first). */
export function airingProgram<P extends Timed>(list: readonly P[] | undefined, time: number): P | undefined {
  if (!list || list.length === 0) return undefined;
  const i = airingIndex(list, time);
  return airsAt(list[i], time) ? list[i] : undefined;
}

/** The first programme that starts at or after `current` ends: gaps are skipped, overlaps not taken. */
export function programAfter<P extends Timed>(list: readonly P[], current: Timed): P | undefined {
  for (const p of list) if (p.startTime >= current.endTime) return p;
  return undefined;
}

/**
 * The programmes that overlap [start, end), in list order: a binary search over the running end
 * times skips those over by `start`, and the scan stops at the first that starts at or after `end`.
 */
export function programsInRange<P extends Timed>(programs: readonly P[], start: number, end: number): P[] {
  if (programs.length === 0) return programs as P[];
  const ends = runningEndsOf(programs);
  const out: P[] = [];
  let i = firstNotOverBy(programs, start, ends);
  // Where the end times rise, every programme from the first not over by `start` is in range
  // until one starts at or after `end`; elsewhere a short one inside a long one may be over.
  if (ends === null) for (; i < programs.length && programs[i].startTime < end; i++) out.push(programs[i]);
  else {
    for (; i < programs.length && programs[i].startTime < end; i++) {
      if (programs[i].endTime > start) out.push(programs[i]);
    }
  }
  return out;
}
