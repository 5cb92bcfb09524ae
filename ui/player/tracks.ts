// The audio and subtitle lists the controls show, and the viewer's choice among them.
//
// hls.js's `audioTracks` and `subtitleTracks` hold only the tracks of the rendition groups the
// playing variant names. A master that gives each language a group of its own (a common
// packager layout: every variant once per language, each with its own AUDIO group) would list
// one language and let no other be chosen. The lists here take the tracks of every group, one
// entry per language and name; a choice is handed to hls.js by language and name, and hls.js
// moves to a variant of the track's group when it lives in another one.
import type Hls from 'hls.js';
import type { MediaTrack } from './types';

type LibraryTrack = { name?: string; lang?: string };

/** What identifies a track across groups and across loads of one stream. */
export interface TrackKey {
  name: string;
  lang: string;
}

/** The viewer's choices for one stream: none (the stream's default), a track, or subtitles off. */
export interface TrackChoice {
  audio: TrackKey | null;
  subtitles: TrackKey | 'off' | null;
}

export const NO_CHOICE: TrackChoice = { audio: null, subtitles: null };

const keyOf = (t: LibraryTrack): TrackKey => ({ name: t.name ?? '', lang: t.lang ?? '' });
const sameKey = (a: TrackKey, b: LibraryTrack) => a.name === (b.name ?? '') && a.lang === (b.lang ?? '');

/** One entry per language and name, in the order the master first gives them; ids are list indexes. */
export function mergeTracks(tracks: readonly LibraryTrack[]): MediaTrack[] {
  const out: MediaTrack[] = [];
  for (const t of tracks) {
    const key = keyOf(t);
    if (!out.some((m) => sameKey(key, m))) out.push({ id: out.length, ...key });
  }
  return out;
}

/** The entry of `list` for a library track, or -1. */
export function entryOf(list: readonly MediaTrack[], track: LibraryTrack | undefined): number {
  return track ? list.findIndex((m) => sameKey(keyOf(track), m)) : -1;
}

/** The key of a list entry, for remembering it. */
export const trackKey = (track: MediaTrack): TrackKey => ({ name: track.name, lang: track.lang });

/** The choice as hls.js's selection option (it matches the fields given). */
export function selectionOption(key: TrackKey): { name?: string; lang?: string } {
  return { ...(key.lang ? { lang: key.lang } : {}), ...(key.name ? { name: key.name } : {}) };
}

/** hls.js's starting preferences for a stream with these choices. */
export function preferenceConfig(choice: TrackChoice): Record<string, unknown> {
  const config: Record<string, unknown> = {};
  if (choice.audio) config.audioPreference = selectionOption(choice.audio);
  if (choice.subtitles && choice.subtitles !== 'off') config.subtitlePreference = selectionOption(choice.subtitles);
  return config;
}

const labelled = (key: TrackKey) => key.name !== '' || key.lang !== '';

/**
 * Makes hls.js play the chosen audio track: within the playing group by its index, in another
 * group by language and name (hls.js then switches to a variant of that group). Does nothing
 * when the track is playing already or the stream has no such track.
 */
export function selectAudio(hls: Hls, key: TrackKey): void {
  const group = hls.audioTracks ?? [];
  if (sameKeyAt(group, hls.audioTrack, key)) return;
  if (labelled(key)) {
    if ((hls.allAudioTracks ?? group).some((t) => sameKey(key, t))) hls.setAudioOption(selectionOption(key));
    return;
  }
  const index = group.findIndex((t) => sameKey(key, t));
  if (index >= 0) hls.audioTrack = index;
}

/** The same for subtitles; 'off' turns them off. */
export function selectSubtitles(hls: Hls, choice: TrackKey | 'off'): void {
  if (choice === 'off') {
    if (hls.subtitleTrack !== -1) hls.subtitleTrack = -1;
    return;
  }
  const group = hls.subtitleTracks ?? [];
  if (sameKeyAt(group, hls.subtitleTrack, choice)) return;
  const index = group.findIndex((t) => sameKey(choice, t));
  if (index >= 0) {
    hls.subtitleTrack = index;
    return;
  }
  // hls.js picks subtitles only within the playing groups: the move to a variant that names
  // the track's group is made here, with the choice as the preference it picks by there.
  const target = (hls.allSubtitleTracks ?? []).find((t) => sameKey(choice, t));
  if (!target || !labelled(choice)) return;
  hls.setSubtitleOption(selectionOption(choice));
  const level = nearestLevelWith(hls, target.groupId);
  if (level >= 0) hls.nextLoadLevel = level;
}

/**
 * The level nearest the one loading whose subtitle groups hold `groupId`, keeping the playing
 * audio group where one of them does; -1 when none.
 */
function nearestLevelWith(hls: Hls, groupId: string): number {
  const from = hls.loadLevel >= 0 ? hls.loadLevel : Math.max(0, hls.currentLevel);
  const audioGroup = (hls.audioTracks ?? [])[hls.audioTrack]?.groupId;
  let best = -1;
  let bestScore = Infinity;
  hls.levels.forEach((level, i) => {
    if (!level.subtitleGroups?.includes(groupId)) return;
    const keepsAudio = audioGroup === undefined || (level.audioGroups?.includes(audioGroup) ?? true);
    const score = Math.abs(i - from) + (keepsAudio ? 0 : hls.levels.length);
    if (score < bestScore) {
      best = i;
      bestScore = score;
    }
  });
  return best;
}

function sameKeyAt(group: readonly LibraryTrack[], index: number, key: TrackKey): boolean {
  const track = index >= 0 ? group[index] : undefined;
  return track !== undefined && sameKey(key, track);
}

/** Puts back what the viewer chose, where hls.js (a new variant group, a new load) chose otherwise. */
export function keepChoice(hls: Hls, choice: TrackChoice): void {
  if (choice.audio) selectAudio(hls, choice.audio);
  if (choice.subtitles) selectSubtitles(hls, choice.subtitles);
}
