// Programmes as parallel columns for messages between threads: copying a few arrays of texts
// and one array of numbers costs far less than copying as many keyed records.
import type { Program } from './types';

export interface ProgramColumns {
  channelIds: string[];
  titles: string[];
  /** '' where a programme has no description. */
  descriptions: string[];
  /** '' where a programme has no category. */
  categories: string[];
  /** start, end of each programme in turn. */
  times: Float64Array;
}

export function toColumns(programs: readonly Program[]): ProgramColumns {
  const n = programs.length;
  const channelIds = new Array<string>(n);
  const titles = new Array<string>(n);
  const descriptions = new Array<string>(n);
  const categories = new Array<string>(n);
  const times = new Float64Array(n * 2);
  for (let i = 0; i < n; i++) {
    const p = programs[i];
    channelIds[i] = p.channelId;
    titles[i] = p.title;
    descriptions[i] = p.description ?? '';
    categories[i] = p.category ?? '';
    times[2 * i] = p.startTime;
    times[2 * i + 1] = p.endTime;
  }
  return { channelIds, titles, descriptions, categories, times };
}

/** Rebuilds the programmes in column order, handing each to `into`. */
export function fromColumns(cols: ProgramColumns, into: (program: Program) => void): void {
  const { channelIds, titles, descriptions, categories, times } = cols;
  for (let i = 0; i < channelIds.length; i++) {
    const channelId = channelIds[i];
    const startTime = times[2 * i];
    const program: Program = { id: channelId + '-' + startTime, channelId, title: titles[i], startTime, endTime: times[2 * i + 1] };
    if (descriptions[i]) program.description = descriptions[i];
    if (categories[i]) program.category = categories[i];
    into(program);
  }
}
