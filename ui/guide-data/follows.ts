// The hook through which a finished guide load creates reminders for followed shows. The
// reminders module registers its function; until then nothing is created.
import type { ProgramMap } from './types';

/** Guide channel key → the channel's id and name, for matching followed shows. */
export type FollowChannelMap = Map<string, { id: string; name: string }>;
export type ApplyFollows = (programs: ProgramMap, channels: FollowChannelMap) => number;

const noFollows: ApplyFollows = () => 0;
let applyFollowsImpl: ApplyFollows = noFollows;

export function registerApplyFollows(fn: ApplyFollows | null): void {
  applyFollowsImpl = fn ?? noFollows;
}

/** Creates reminders for the future airings of followed shows; returns how many were made. */
export function applyFollows(programs: ProgramMap, channels: FollowChannelMap): number {
  return applyFollowsImpl(programs, channels);
}
