// The audio and subtitle lists the controls show, and the viewer's choice among them.
//
// hls.js's `audioTracks` and `subtitleTracks` hold only the tracks of the rendition groups the
// playing variant names. A master that gives each language a group of its own (a common
// packager layout: every variant once per language, each with its own AUDIO group) would list
// one language and let no other be chosen. The lists here take the tracks of every group, one
// entry per language and name; a choice is handed to hls.js by language and name, and hls.js
// moves to a variant of the track's group when it lives in another one.
//
// The same layout lists every rung once per language, with bitrates a few kbit/s apart: left
// alone, hls.js's bandwidth choice moves between the groups' copies and the language flips
// with it. So the watch keeps one language (the chosen one, else the default of the master's
// first group): the level choices hls.js makes for itself are mapped to the copy in that
// language's groups, and the quality list gives only those levels.
import type Hls from 'hls.js';
import { listQualityLevels } from './diagnostics';
import type { MediaTrack, QualityLevel } from './types';

type LibraryTrack = { name?: string; lang?: string };
type GroupedTrack = LibraryTrack & { groupId?: string; default?: boolean };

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
    if ((hls.allAudioTracks ?? group).some((t) => sameKey(key, t))) {
      hls.setAudioOption(selectionOption(key));
      keepManualLevel(hls);
    }
    return;
  }
  const index = group.findIndex((t) => sameKey(key, t));
  if (index >= 0) hls.audioTrack = index;
}

/**
 * The same for subtitles; 'off' turns them off. Subtitles found only beside another audio
 * language move the watch to that language: its key is returned, for the caller to keep as
 * the audio choice (null when the audio stays).
 */
export function selectSubtitles(hls: Hls, choice: TrackKey | 'off'): TrackKey | null {
  if (choice === 'off') {
    if (hls.subtitleTrack !== -1) hls.subtitleTrack = -1;
    return null;
  }
  const group = hls.subtitleTracks ?? [];
  if (sameKeyAt(group, hls.subtitleTrack, choice)) return null;
  const index = group.findIndex((t) => sameKey(choice, t));
  if (index >= 0) {
    hls.subtitleTrack = index;
    return null;
  }
  // hls.js picks subtitles only within the playing groups: the move to a variant that names
  // the track's group is made here, with the choice as the preference it picks by there.
  const target = (hls.allSubtitleTracks ?? []).find((t) => sameKey(choice, t));
  if (!target || !labelled(choice)) return null;
  hls.setSubtitleOption(selectionOption(choice));
  const level = nearestLevelWith(hls, target.groupId);
  if (level < 0) return null;
  let audio: TrackKey | null = null;
  if (!keptLevels(hls).includes(level)) {
    // (Set before the move, so that the move is not mapped back to the old language.)
    const tracks = (hls.allAudioTracks ?? []) as GroupedTrack[];
    const groups = hls.levels[level].audioGroups ?? [];
    const inGroup = tracks.filter((t) => t.groupId !== undefined && groups.includes(t.groupId));
    const track = inGroup.find((t) => t.default) ?? inGroup[0];
    if (track) {
      audio = keyOf(track);
      hls.config.audioPreference = selectionOption(audio);
    }
  }
  hls.nextLoadLevel = level;
  keepManualLevel(hls);
  return audio;
}

/**
 * A quality the viewer set is hls.js's manual level, and hls.js loads every next segment from
 * it: a move to another group's variant would be taken back at the next segment, and the
 * language with it. So the manual level moves to the kept language's copy of its rung.
 */
function keepManualLevel(hls: Hls): void {
  const manual = hls.manualLevel;
  if (!(manual >= 0)) return;
  const kept = keptLevel(hls, manual);
  if (kept !== manual) hls.loadLevel = kept;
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

const matchesOption = (option: LibraryTrack, t: LibraryTrack) =>
  (option.lang === undefined || option.lang === (t.lang ?? '')) &&
  (option.name === undefined || option.name === (t.name ?? ''));

/**
 * The audio groups the watch keeps to: those holding the chosen track (hls.js's audio
 * preference, which every choice and every load of a chosen stream sets), else the default
 * track's language of the master's first group. Null where the audio is not told apart.
 */
function keptAudioGroups(hls: Hls): Set<string> | null {
  const tracks = (hls.allAudioTracks ?? []) as GroupedTrack[];
  if (tracks.length === 0) return null;
  const preference = hls.config.audioPreference as LibraryTrack | undefined;
  let option: LibraryTrack | undefined =
    preference && (preference.lang || preference.name) && tracks.some((t) => matchesOption(preference, t))
      ? preference
      : undefined;
  if (!option) {
    const first = tracks.filter((t) => t.groupId === tracks[0].groupId);
    const track = first.find((t) => t.default) ?? first[0];
    if (!track.lang && !track.name) return null;
    option = track.lang ? { lang: track.lang } : { name: track.name };
  }
  const chosen = option;
  return new Set(tracks.filter((t) => t.groupId !== undefined && matchesOption(chosen, t)).map((t) => t.groupId!));
}

/** The indexes of the levels of the kept language (every level where none or all carry it). */
export function keptLevels(hls: Hls): number[] {
  const levels = hls.levels ?? [];
  const every = levels.map((_, i) => i);
  const groups = keptAudioGroups(hls);
  if (!groups) return every;
  const kept = every.filter((i) => levels[i].audioGroups?.some((g) => g !== undefined && groups.has(g)) ?? true);
  return kept.length > 0 ? kept : every;
}

/**
 * The level of the kept language standing for `index`: itself when it is one, else the copy of
 * the same rung (same size, nearest bitrate), else the best below its bitrate, else the lowest.
 */
export function keptLevel(hls: Hls, index: number): number {
  const levels = hls.levels ?? [];
  const level = levels[index];
  if (!level) return index;
  const kept = keptLevels(hls);
  if (kept.includes(index)) return index;
  const gap = (i: number) => Math.abs(levels[i].bitrate - level.bitrate);
  const rung = kept.filter((i) => levels[i].height === level.height && levels[i].width === level.width);
  if (rung.length > 0) return rung.reduce((a, b) => (gap(b) < gap(a) ? b : a));
  const below = kept.filter((i) => levels[i].bitrate <= level.bitrate);
  if (below.length > 0) return below.reduce((a, b) => (levels[b].bitrate > levels[a].bitrate ? b : a));
  return kept.reduce((a, b) => (levels[b].bitrate < levels[a].bitrate ? b : a));
}

/** The quality list: the kept language's levels only, one per rung. */
export function keptQualityLevels(hls: Hls): QualityLevel[] {
  const kept = new Set(keptLevels(hls));
  return listQualityLevels(hls.levels).filter((l) => kept.has(l.index));
}

/** Finds an accessor along the prototype chain (the instance's own fields are data, not accessors). */
function accessorOf(target: object, name: string): PropertyDescriptor | undefined {
  for (let o: object | null = target; o; o = Object.getPrototypeOf(o)) {
    const descriptor = Object.getOwnPropertyDescriptor(o, name);
    if (descriptor) return descriptor.get || descriptor.set ? descriptor : undefined;
  }
  return undefined;
}

/**
 * Keeps hls.js's own level choices in the kept language. hls.js asks for its bandwidth
 * choice through `nextAutoLevel` (and its first through `firstAutoLevel`), and makes its
 * emergency moves and group moves through `nextLoadLevel`: each answer is mapped to the kept
 * language's copy. A choice moves the kept language itself, as it sets the audio preference
 * first. A manual quality is the viewer's own, from the kept list (a language move takes it to
 * the new language's copy of its rung).
 */
export function keepLanguage(hls: Hls): void {
  const mapped = (name: 'nextAutoLevel' | 'firstAutoLevel' | 'nextLoadLevel', onGet: boolean) => {
    const inner = accessorOf(hls, name);
    if (!inner?.get) return;
    Object.defineProperty(hls, name, {
      configurable: true,
      get: () => (onGet ? keptLevel(hls, inner.get!.call(hls)) : inner.get!.call(hls)),
      set: inner.set && ((index: number) => inner.set!.call(hls, onGet ? index : keptLevel(hls, index))),
    });
  };
  mapped('nextAutoLevel', true);
  mapped('firstAutoLevel', true);
  mapped('nextLoadLevel', false);
}

/** Puts back what the viewer chose, where hls.js (a new variant group, a new load) chose otherwise. */
export function keepChoice(hls: Hls, choice: TrackChoice): void {
  if (choice.audio) selectAudio(hls, choice.audio);
  if (choice.subtitles) selectSubtitles(hls, choice.subtitles);
}
