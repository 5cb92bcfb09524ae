// The favourites file: building its exact text, and matching a read file against the
// connection's channels (by id, or by lower-cased name so that a file from another
// connection still finds its channels). Pure functions; the dialogs live in
// favoritesTransfer.ts.
import type { Channel } from '../catalogue/types';

export interface FavoritesExportEntry {
  id: string;
  name: string;
  group: string | null;
  number: number | null;
}

export interface FavoritesExport {
  version: 1;
  exportedAt: string;
  favorites: FavoritesExportEntry[];
}

/** `velmora-favorites-` and the UTC date of `now`. */
export function favoritesFileName(now: Date): string {
  return `velmora-favorites-${now.toISOString().slice(0, 10)}.json`;
}

/** One entry per favourite channel still in the list, in channel-list order. */
export function buildFavoritesExport(
  favorites: ReadonlySet<string>,
  channels: readonly Channel[],
  now: Date,
): FavoritesExport {
  return {
    version: 1,
    exportedAt: now.toISOString(),
    favorites: channels
      .filter((c) => favorites.has(c.id))
      .map((c) => ({ id: c.id, name: c.name, group: c.group ? c.group : null, number: c.number ? c.number : null })),
  };
}

/** Two-space indentation, members in record order, no line break at the end. */
export function favoritesExportText(record: FavoritesExport): string {
  return JSON.stringify(record, null, 2);
}

export type ImportOutcome =
  | { kind: 'noFavorites' }
  | { kind: 'noMatch'; entries: number }
  | { kind: 'imported'; favorites: Set<string>; matched: number; unmatched: number };

/** Thrown for a file that is not a favourites file at all (the import's failure status). */
export class InvalidFavoritesFile extends Error {}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/**
 * Matches the parsed file against the channels and adds every match to `current`
 * (nothing is removed). Throws InvalidFavoritesFile for null and for entries that
 * cannot be read (a null entry, a name that is not text).
 */
export function matchImportedFavorites(
  parsed: unknown,
  channels: readonly Channel[],
  current: ReadonlySet<string>,
): ImportOutcome {
  if (parsed === null) throw new InvalidFavoritesFile('the file holds null');
  const list = isObject(parsed) && !Array.isArray(parsed) ? parsed.favorites : undefined;
  if (!Array.isArray(list)) return { kind: 'noFavorites' };

  const ids = new Set<string>();
  const names = new Set<string>();
  const entries = list.map((entry: unknown, index) => {
    if (entry === null || entry === undefined) throw new InvalidFavoritesFile(`entry ${index} is null`);
    const fields = isObject(entry) ? entry : {};
    const id = typeof fields.id === 'string' && fields.id !== '' ? fields.id : null;
    let name: string | null = null;
    if (fields.name) {
      if (typeof fields.name !== 'string') throw new InvalidFavoritesFile(`entry ${index} has a name that is not text`);
      name = fields.name.toLowerCase();
    }
    if (id !== null) ids.add(id);
    if (name !== null) names.add(name);
    return { id, name };
  });

  const matchedIds = channels.filter((c) => ids.has(c.id) || names.has(c.name.toLowerCase())).map((c) => c.id);
  if (matchedIds.length === 0) return { kind: 'noMatch', entries: list.length };

  const channelIds = new Set(channels.map((c) => c.id));
  const channelNames = new Set(channels.map((c) => c.name.toLowerCase()));
  const unmatched = entries.filter(
    (e) => !(e.id !== null && channelIds.has(e.id)) && !(e.name !== null && channelNames.has(e.name)),
  ).length;
  return { kind: 'imported', favorites: new Set([...current, ...matchedIds]), matched: matchedIds.length, unmatched };
}

/** The status text of an import that matched something. */
export function importedStatus(matched: number, unmatched: number): string {
  return `Imported ${matched} favorites` + (unmatched > 0 ? ` (${unmatched} could not be matched).` : '.');
}
