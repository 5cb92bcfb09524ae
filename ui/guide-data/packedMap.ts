// A programme map over packed batches that builds a channel's list the first time it is asked
// for. A cached guide holds a million programmes, but the guide draws a screenful of channels:
// building every programme object before the first draw was most of the time a cached guide
// took to show. Keys, order and size are known at once; each list is built, sorted and kept on
// first read, and any way of reading the map (get, iteration, forEach, a copy) sees the same
// lists a fully built map would hold.
import { FIELDS, PackedBuilder, TableStrings, packedProgram, type PackedPrograms } from './columns';
import type { Program, ProgramMap } from './types';
import { sortByStart } from './xmltv';

/**
 * What a key holds until it is built. Structured clone (postMessage, IndexedDB) copies a map's raw
 * entries without asking it, which would turn every unbuilt list into an empty one: the function
 * on the placeholder makes such a copy fail with a DataCloneError instead.
 */
const UNBUILT: Program[] = Object.freeze(Object.assign([], { notBuiltYet() {} })) as unknown as Program[];

/** What a map holds in batches that lists still to be built point into. */
export interface RetainedBatches {
  batches: number;
  bytes: number;
}

export class PackedProgramMap extends Map<string, Program[]> implements ProgramMap {
  /** Batches in the order taken; a batch no run points into any more is let go (null). */
  private batches: Array<TableStrings | null> = [];
  /** Runs pointing into each batch. */
  private refs: number[] = [];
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
    this.refs.push(0);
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
      this.refs[b]++;
      from = to;
    }
    if (!this.refs[b]) this.batches[b] = null;
    this.buildMs += performance.now() - t;
  }

  /**
   * A new map holding `base`'s entries with `over`'s set over them (what setting each of `over`'s
   * entries on a copy of `base` gives), building no list of either. It takes only the batches
   * that its own keys still point into: a guide refreshed every four hours for days holds one
   * guide's batches, not one more at every refresh.
   */
  static merged(base: ReadonlyMap<string, Program[]>, over: ReadonlyMap<string, Program[]>): PackedProgramMap {
    const merged = new PackedProgramMap();
    const fromBase = merged.taker(base);
    const fromOver = merged.taker(over);
    // Keys keep the place they had in `base`; keys new in `over` follow in its order.
    for (const key of base.keys()) (over.has(key) ? fromOver : fromBase)(key);
    for (const key of over.keys()) if (!base.has(key)) fromOver(key);
    merged.compact();
    return merged;
  }

  /**
   * Copies the unbuilt runs out of every batch that less than half of is still pointed into
   * (keys the latest guide left out, never read), into one batch of their own: the batch then
   * goes, and the batches held stay within twice what their runs need.
   */
  private compact(): void {
    const used = this.batches.map(() => 0);
    for (const runs of this.runs.values())
      for (let r = 0; r < runs.length; r += 3) used[runs[r]] += runs[r + 2] - runs[r + 1];
    const sparse = (b: number) => used[b] > 0 && 2 * used[b] < this.batches[b]!.packed.count;
    if (!used.some((_, b) => sparse(b))) return;
    const builder = new PackedBuilder();
    const into = this.batches.length;
    let moved = 0;
    for (const [key, runs] of this.runs) {
      for (let r = 0; r < runs.length; r += 3) {
        const b = runs[r];
        if (!sparse(b)) continue;
        const batch = this.batches[b]!;
        const from = builder.count;
        for (let i = runs[r + 1]; i < runs[r + 2]; i++) builder.add(packedProgram(batch, i, key));
        runs[r] = into;
        runs[r + 1] = from;
        runs[r + 2] = builder.count;
        moved++;
        if (--this.refs[b] === 0) this.batches[b] = null;
      }
    }
    this.batches.push(new TableStrings(builder.finish()));
    this.refs.push(moved);
  }

  /** Sets an entry of `other` here as it stands, built or not, taking in the batches its runs need. */
  private taker(other: ReadonlyMap<string, Program[]>): (key: string) => void {
    if (!(other instanceof PackedProgramMap)) return (key) => super.set(key, other.get(key)!);
    /** `other`'s batch index → this map's. */
    const placed = new Map<number, number>();
    return (key) => {
      super.set(key, Map.prototype.get.call(other, key) as Program[]);
      const runs = other.runs.get(key);
      if (!runs) return;
      const mine = runs.slice();
      for (let r = 0; r < mine.length; r += 3) {
        let b = placed.get(mine[r]);
        if (b === undefined) {
          b = this.batches.push(other.batches[mine[r]]) - 1;
          this.refs.push(0);
          placed.set(mine[r], b);
        }
        mine[r] = b;
        this.refs[b]++;
      }
      this.runs.set(key, mine);
    };
  }

  /**
   * The batches still held and their bytes: every buffer their columns and texts lie in, whole
   * and once (the views of a part read back from the cache share one).
   */
  retained(): RetainedBatches {
    let batches = 0;
    let bytes = 0;
    const buffers = new Set<ArrayBufferLike>();
    for (const batch of this.batches) {
      if (!batch) continue;
      const p = batch.packed;
      batches++;
      bytes += p.text.length * 2;
      for (const view of [p.times, p.fields, p.ends, p.utf8?.bytes, p.utf8?.ends]) if (view) buffers.add(view.buffer);
    }
    for (const buffer of buffers) bytes += buffer.byteLength;
    return { batches, bytes };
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
    this.refs = [];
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
      const batch = this.batches[runs[r]]!;
      for (let i = runs[r + 1], end = runs[r + 2]; i < end; i++) list.push(packedProgram(batch, i, channelId));
    }
    this.forget(key);
    const sorted = performance.now();
    sortByStart(list);
    super.set(key, list);
    this.sortMs += performance.now() - sorted;
    this.buildMs += sorted - t;
  }

  /**
   * Drops a key's unbuilt runs and lets go each batch no run points into any more: what lists
   * were built from it hold only their programmes' own strings.
   */
  private forget(key: string): void {
    const runs = this.runs.get(key);
    if (!runs) return;
    this.runs.delete(key);
    for (let r = 0; r < runs.length; r += 3) if (--this.refs[runs[r]] === 0) this.batches[runs[r]] = null;
    if (this.runs.size === 0) {
      this.batches = [];
      this.refs = [];
    }
  }
}
