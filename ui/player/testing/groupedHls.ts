// An hls.js stand-in for masters whose variants name different rendition groups: as hls.js
// does, it lists as `audioTracks`/`subtitleTracks` only the tracks of the playing level's
// groups, picks in a new group by the preference it was given (else the group's first track),
// answers a selection option for a track of another group by moving to a level of it, and
// loads each next segment from the manual level while one is set.
import Hls from 'hls.js';
import { FakeHls } from './fakes';

const E = Hls.Events;

export interface GroupedTrack {
  name: string;
  lang: string;
  groupId: string;
}

export interface GroupedLevel {
  height: number;
  bitrate: number;
  audio: string;
  subtitles?: string;
}

type Option = { name?: string; lang?: string } | undefined;

const matches = (option: Option, t: GroupedTrack) =>
  !!option &&
  (option.name === undefined || option.name === t.name) &&
  (option.lang === undefined || option.lang === t.lang);

export class GroupedHls extends FakeHls {
  allAudioTracks: GroupedTrack[] = [];
  allSubtitleTracks: GroupedTrack[] = [];
  grouped: GroupedLevel[] = [];
  /** Level switches, in order. */
  readonly switches: number[] = [];
  private audioGroup: Array<GroupedTrack & { id: number }> = [];
  private subtitleGroup: Array<GroupedTrack & { id: number }> = [];

  withGroups(levels: GroupedLevel[], audio: GroupedTrack[], subtitles: GroupedTrack[] = []): this {
    this.grouped = levels;
    this.levels = levels.map((l) => {
      const level = { height: l.height, width: l.height * 2, bitrate: l.bitrate };
      return Object.assign(level, { audioGroups: [l.audio], subtitleGroups: l.subtitles ? [l.subtitles] : undefined });
    });
    this.allAudioTracks = audio;
    this.allSubtitleTracks = subtitles;
    this.audioTrack = -1;
    this.subtitleTrack = -1;
    return this;
  }

  /** hls.js's bandwidth choice, which its level controller reads through `nextAutoLevel`. */
  private abrChoice = 0;
  /** The level playing, and the viewer's quality (hls.js's manual level; -1 for automatic). */
  private level = -1;
  private manual = -1;

  constructor(config: Record<string, unknown>) {
    super(config);
    // As hls.js's: setting the current level makes it the manual one.
    Object.defineProperties(this, {
      currentLevel: { configurable: true, get: () => this.level, set: (i: number) => (this.loadLevel = i) },
      autoLevelEnabled: { configurable: true, get: () => this.manual === -1 },
    });
  }

  get manualLevel(): number {
    return this.manual;
  }
  get loadLevel(): number {
    return this.level;
  }
  set loadLevel(index: number) {
    this.manual = index;
    if (index !== -1) this.switchLevel(index);
  }
  get nextAutoLevel(): number {
    return this.abrChoice;
  }
  set nextAutoLevel(index: number) {
    this.abrChoice = index;
  }
  /** As hls.js's level controller: the manual level while one is set, else the bandwidth choice. */
  get nextLoadLevel(): number {
    return this.manual !== -1 ? this.manual : this.nextAutoLevel;
  }
  set nextLoadLevel(index: number) {
    this.switchLevel(index);
  }

  /** As hls.js's ABR: it settles on `index`, and the next segment loads the level `nextLoadLevel` gives. */
  abrMove(index: number): void {
    this.abrChoice = index;
    const next = this.nextLoadLevel;
    if (next !== this.level) this.switchLevel(next);
  }

  /**
   * The next segment loads as hls.js's stream controller loads it: from the level `nextLoadLevel`
   * gives, which it sets again as the next load level. Returns the level the segment came from.
   */
  nextSegment(): number {
    const next = this.nextLoadLevel;
    if (next !== this.level) this.nextLoadLevel = next;
    return next;
  }

  /** The manifest is parsed and the start level loads (set as hls.js's stream controller does). */
  start(level = 0): void {
    this.emit(E.MANIFEST_PARSED, {
      levels: this.levels,
      audioTracks: this.allAudioTracks,
      subtitleTracks: this.allSubtitleTracks,
    });
    this.nextLoadLevel = level;
  }

  /** The library (its bandwidth choice, or a selection) moves to another level. */
  switchLevel(index: number): void {
    const before = this.grouped[this.level];
    const level = this.grouped[index];
    this.level = index;
    this.switches.push(index);
    if (before?.audio !== level.audio) {
      this.audioGroup = this.allAudioTracks.filter((t) => t.groupId === level.audio).map((t, id) => ({ ...t, id }));
      this.audioTracks = this.audioGroup;
      this.audioTrack = -1;
      this.emit(E.AUDIO_TRACKS_UPDATED, { audioTracks: this.audioTracks });
      const preferred = this.audioGroup.findIndex((t) => matches(this.config.audioPreference as Option, t));
      this.audioTrack = Math.max(0, preferred);
      this.emit(E.AUDIO_TRACK_SWITCHED, { id: this.audioTrack });
    }
    if (before?.subtitles !== level.subtitles) {
      this.subtitleGroup = this.allSubtitleTracks
        .filter((t) => t.groupId === level.subtitles)
        .map((t, id) => ({ ...t, id }));
      this.subtitleTracks = this.subtitleGroup;
      this.subtitleTrack = -1;
      this.emit(E.SUBTITLE_TRACKS_UPDATED, { subtitleTracks: this.subtitleTracks });
      this.subtitleTrack = this.subtitleGroup.findIndex((t) => matches(this.config.subtitlePreference as Option, t));
      this.emit(E.SUBTITLE_TRACK_SWITCH, { id: this.subtitleTrack });
    }
  }

  /** As hls.js: within the group by index; in another group only once a track plays, by a level move. */
  setAudioOption(option: Option): null {
    this.calls.push(`setAudioOption ${JSON.stringify(option)}`);
    this.config.audioPreference = option;
    const inGroup = this.audioGroup.findIndex((t) => matches(option, t));
    if (inGroup >= 0) {
      if (inGroup !== this.audioTrack) {
        this.audioTrack = inGroup;
        this.emit(E.AUDIO_TRACK_SWITCHED, { id: inGroup });
      }
    } else if (this.audioTrack >= 0) {
      const target = this.allAudioTracks.find((t) => matches(option, t));
      const level = target ? this.grouped.findIndex((l) => l.audio === target.groupId) : -1;
      if (level >= 0) this.nextLoadLevel = level;
    }
    return null;
  }

  /** As hls.js: within the playing group only. */
  setSubtitleOption(option: Option): null {
    this.calls.push(`setSubtitleOption ${JSON.stringify(option)}`);
    this.config.subtitlePreference = option;
    const inGroup = this.subtitleGroup.findIndex((t) => matches(option, t));
    if (inGroup >= 0 && inGroup !== this.subtitleTrack) {
      this.subtitleTrack = inGroup;
      this.emit(E.SUBTITLE_TRACK_SWITCH, { id: inGroup });
    }
    return null;
  }

  /** The track playing now, as language and name. */
  playing(): { audio?: string; subtitles?: string } {
    return { audio: this.audioGroup[this.audioTrack]?.lang, subtitles: this.subtitleGroup[this.subtitleTrack]?.lang };
  }
}
