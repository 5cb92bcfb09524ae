// A programme map over packed batches that builds a channel's list the first time it is asked
// for. A cached guide holds a million programmes, but the guide draws a screenful of channels:
// building every programme object before the first draw was most of the time a cached guide
// took to show. Keys, order and size are known at once; each list is built, sorted and kept on
// first read, and any way of reading the map (get, iteration, forEach, a copy) sees the same
// lists a fully built map would hold.
import { FIELDS, TableStrings, packedProgram, type PackedPrograms } from './columns';
import type { Program, ProgramMap } from './types';
import { sortByStart } from './xmltv';

/** What a key holds until it is built. */
const UNBUILT: Program[] = Object.freeze([]) as unknown as Program[];

export class PackedProgramMap extends Map<string, Program[]> implements ProgramMap {
  private batches: TableStrings[] = [];
  /** Key → its runs not yet built: batch, first and end programme index, in turn. */
  private readonly runs = new Map<string, number[]>();
  /** Time spent indexing batches and building lists. */
  buildMs = 0;
  sortMs = 0;

  /** Takes a batch in (channels in first-programme order across batches, as a built map keeps them). */
  add(packed: PackedPrograms): void {
    const t = performance.now();
    const batch = new TableStrings(packed);
    const b = this.batches.push(batch) - 1;
    const { fields, count } = packed;
    let from = 0;
    while (from < count) {
      const c = fields[from * FIELDS];
      let to = from + 1;
      while (to < count && fields[to * FIELDS] === c) to++;
      const key = batch.get(c);
      let runs = this.runs.get(key);
      if (!runs) {
        this.runs.set(key, (runs = []));
        if (!super.has(key)) super.set(key, UNBUILT);
      }
      runs.push(b, from, to);
      from = to;
    }
    this.buildMs += performance.now() - t;
  }

  /**
   * A new map holding `base`'s entries with `over`'s set over them (what setting each of `over`'s
   * entries on a copy of `base` gives), building no list of either.
   */
  static merged(base: ReadonlyMap<string, Program[]>, over: ReadonlyMap<string, Program[]>): PackedProgramMap {
    const merged = new PackedProgramMap();
    merged.take(base);
    merged.take(over);
    return merged;
  }

  /** Sets every entry of `other` here as it stands, built or not. */
  private take(other: ReadonlyMap<string, Program[]>): void {
    if (!(other instanceof PackedProgramMap)) {
      for (const [key, list] of other) this.set(key, list);
      return;
    }
    const shift = this.batches.length;
    this.batches.push(...other.batches);
    for (const [key, list] of Map.prototype.entries.call(other) as MapIterator<[string, Program[]]>) {
      // Replaced whole, as `set` would, but the batches stay: the runs taken next point into them.
      this.forget(key, false);
      super.set(key, list);
      const runs = other.runs.get(key);
      if (!runs) continue;
      const shifted = runs.slice();
      for (let r = 0; r < shifted.length; r += 3) shifted[r] += shift;
      this.runs.set(key, shifted);
    }
  }

  /** Programmes under `key`, without building its list. */
  countOf(key: string): number {
    let count = super.get(key)?.length ?? 0;
    const runs = this.runs.get(key);
    if (runs) for (let r = 0; r < runs.length; r += 3) count += runs[r + 2] - runs[r + 1];
    return count;
  }

  override get(key: string): Program[] | undefined {
    if (this.runs.has(key)) this.build(key);
    return super.get(key);
  }

  override set(key: string, list: Program[]): this {
    this.forget(key);
    return super.set(key, list);
  }

  override delete(key: string): boolean {
    this.forget(key);
    return super.delete(key);
  }

  override clear(): void {
    this.runs.clear();
    this.batches = [];
    super.clear();
  }

  override *entries(): MapIterator<[string, Program[]]> {
    for (const key of super.keys()) yield [key, this.get(key)!];
  }

  override *values(): MapIterator<Program[]> {
    for (const key of super.keys()) yield this.get(key)!;
  }

  override [Symbol.iterator](): MapIterator<[string, Program[]]> {
    return this.entries();
  }

  override forEach(fn: (list: Program[], key: string, map: Map<string, Program[]>) => void, self?: unknown): void {
    for (const [key, list] of this.entries()) fn.call(self, list, key, this);
  }

  private build(key: string): void {
    const t = performance.now();
    const runs = this.runs.get(key)!;
    const existing = super.get(key);
    // A list already handed out is never changed: more runs for its key build a new one.
    const list: Program[] = existing ? existing.slice() : [];
    // Every programme of a channel shares one key text.
    const channelId = list.length ? list[0].channelId : key;
    for (let r = 0; r < runs.length; r += 3) {
      const batch = this.batches[runs[r]];
      for (let i = runs[r + 1], end = runs[r + 2]; i < end; i++) list.push(packedProgram(batch, i, channelId));
    }
    this.forget(key);
    const sorted = performance.now();
    sortByStart(list);
    super.set(key, list);
    this.sortMs += performance.now() - sorted;
    this.buildMs += sorted - t;
  }

  private forget(key: string, release = true): void {
    if (!this.runs.delete(key)) return;
    // Once every list is built, the batches' texts and columns are only held by the programmes'
    // own strings.
    if (release && this.runs.size === 0) this.batches = [];
  }
}
