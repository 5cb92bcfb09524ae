// Keys for the grid's rows and blocks, the mini guide's blocks and quick tune's results.

/**
 * React keys for a list whose own ids may repeat (real guides hold two programmes with one start
 * time, providers list one stream twice): the id, and "#n" for the n-th repeat of it.
 */
export function uniqueKeys(ids: readonly string[]): string[] {
  let seen: Map<string, number> | undefined;
  const out = new Array<string>(ids.length);
  for (let i = 0; i < ids.length; i++) {
    const id = ids[i];
    seen ??= new Map();
    const n = seen.get(id);
    seen.set(id, (n ?? 0) + 1);
    out[i] = n === undefined ? id : `${id}#${n}`;
  }
  return out;
}
