// Geometry and lists of the mini guide: which channels it lists, which five rows show,
// the time window and its marks, and where a programme block sits on the track.
import type { Channel } from '../catalogue/types';
import type { Program } from '../guide-data/types';
import { PX_PER_MINUTE } from '../components/timeline';

export const MINI_GUIDE_ROWS = 5;
export const MINI_GUIDE_HOURS_AHEAD = 3;
export const MINI_GUIDE_WINDOW_BACK_MS = 30 * 60_000;
export const MINI_GUIDE_IDLE_MS = 10_000;
export const MINI_GUIDE_MIN_BLOCK_PX = 20;
const HALF_HOUR_MS = 30 * 60_000;
const MARK_NOW_MS = 15 * 60_000;

export interface MiniGuideChannelList {
  channelList: readonly Channel[];
  currentIndexInList: number;
}

/** The playing channel's place in the list the guide shows without its search text. */
export function miniGuideChannelList(
  channelsNoSearch: readonly Channel[],
  allChannels: readonly Channel[],
  currentChannelId: string,
): MiniGuideChannelList {
  const index = channelsNoSearch.findIndex((c) => c.id === currentChannelId);
  if (index >= 0) return { channelList: channelsNoSearch, currentIndexInList: index };
  const playing = allChannels.find((c) => c.id === currentChannelId);
  if (playing) return { channelList: [playing, ...channelsNoSearch], currentIndexInList: 0 };
  return { channelList: channelsNoSearch, currentIndexInList: 0 };
}

/** First of the (at most five) rows shown: the focused row stays in the middle except near the ends. */
export function firstShownRow(focusedRow: number, length: number): number {
  const first = focusedRow - Math.floor(MINI_GUIDE_ROWS / 2);
  return Math.max(0, Math.min(first, length - MINI_GUIDE_ROWS));
}

export interface MiniGuideWindow {
  start: number;
  end: number;
  /** Track width in px. */
  width: number;
  /** Position of `now` on the track in px. */
  nowOffset: number;
}

export function miniGuideWindow(guideNow: number, windowShift: number): MiniGuideWindow {
  const start = guideNow - MINI_GUIDE_WINDOW_BACK_MS + windowShift;
  const end = guideNow + MINI_GUIDE_HOURS_AHEAD * 3_600_000 + windowShift;
  return { start, end, width: toPx(end - start), nowOffset: toPx(guideNow - start) };
}

function toPx(ms: number): number {
  return (ms / 60_000) * PX_PER_MINUTE;
}

/** True when the now line belongs on the track. */
export function nowLineShown(win: MiniGuideWindow): boolean {
  return win.nowOffset >= 0 && win.nowOffset <= win.width;
}

export interface TimeMark {
  time: number;
  left: number;
  label: string;
  isNow: boolean;
}

/** Half-hour marks counted from the Unix epoch, as local times: "9 PM" on the hour, else "9:30". */
export function miniGuideTimeMarks(start: number, end: number, now: number): TimeMark[] {
  const marks: TimeMark[] = [];
  for (let t = Math.ceil(start / HALF_HOUR_MS) * HALF_HOUR_MS; t < end; t += HALF_HOUR_MS) {
    const d = new Date(t);
    const h = d.getHours();
    const m = d.getMinutes();
    const hour = h % 12 === 0 ? 12 : h % 12;
    const label = m === 0 ? `${hour} ${h < 12 ? 'AM' : 'PM'}` : `${hour}:${String(m).padStart(2, '0')}`;
    marks.push({ time: t, left: toPx(t - start), label, isNow: Math.abs(t - now) < MARK_NOW_MS });
  }
  return marks;
}

/** Left edge and width of a block, clipped at the track's left edge and at least 20 px wide. */
export function programBox(program: Program, win: MiniGuideWindow): { left: number; width: number } {
  const left = Math.max(0, toPx(program.startTime - win.start));
  const right = Math.min(win.width, toPx(program.endTime - win.start));
  return { left, width: Math.max(MINI_GUIDE_MIN_BLOCK_PX, right - left) };
}

/**
 * The window shift after a left or right move onto a programme whose middle is `middle`: a
 * middle beyond the window's edge in the direction of the move moves the window so that 30 minutes lie between the middle and the window's edge.
 */
export function shiftForMiddle(
  direction: 'left' | 'right',
  middle: number,
  win: MiniGuideWindow,
  windowShift: number,
): number {
  if (direction === 'left' && middle < win.start) return windowShift - (win.start - middle) - HALF_HOUR_MS;
  if (direction === 'right' && middle > win.end) return windowShift + (middle - win.end) + HALF_HOUR_MS;
  return windowShift;
}
