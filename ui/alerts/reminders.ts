// Reminders of single airings and followed shows, per connection, and the 30-second checker
// that announces due reminders through notify. Every call reads storage afresh; nothing is
// cached, so switching the connection takes effect at the next call.
import type { Program, ProgramMap } from '../guide-data/types';
import { registerApplyFollows, type FollowChannelMap } from '../guide-data/follows';
import { notify } from './notifications';
import { finite, flag, isRecord, scopedList, STORAGE_KEYS, text } from '../platform/storage';

export const REMINDERS_KEY = STORAGE_KEYS.reminders.key;
export const FOLLOWS_KEY = STORAGE_KEYS.follows.key;
export const REMINDER_CHECK_INTERVAL_MS = 30_000;
export const DEFAULT_REMINDER_LEAD_MS = 300_000;
/** A due reminder is still announced this long after its start. */
export const REMINDER_LATE_WINDOW_MS = 120_000;
/** getReminders keeps a reminder this long after its end. */
export const REMINDER_KEEP_AFTER_END_MS = 3_600_000;

export interface Reminder {
  id: string;
  programTitle: string;
  channelName: string;
  channelId: string;
  startTime: number;
  endTime: number;
  leadTime: number;
  notified: boolean;
}

export interface Follow {
  id: string;
  title: string;
  channelId: string;
  channelName: string;
  createdAt: number;
}

/**
 * One stored reminder: skipped without its title, channel id and times (the checker and the
 * follow matching need them); a missing name, lead time or mark takes its default.
 */
function readReminder(value: unknown): Reminder | undefined {
  if (!isRecord(value)) return undefined;
  const programTitle = text(value.programTitle);
  const channelId = text(value.channelId);
  const startTime = finite(value.startTime);
  const endTime = finite(value.endTime);
  if (programTitle === undefined || channelId === undefined || startTime === undefined || endTime === undefined) {
    return undefined;
  }
  return {
    id: text(value.id) ?? reminderKey(channelId, startTime),
    programTitle,
    channelName: text(value.channelName) ?? '',
    channelId,
    startTime,
    endTime,
    leadTime: finite(value.leadTime) ?? DEFAULT_REMINDER_LEAD_MS,
    notified: flag(value.notified) ?? false,
  };
}

/** One stored follow: skipped without a text id, title and channel id. */
function readFollow(value: unknown): Follow | undefined {
  if (!isRecord(value)) return undefined;
  const id = text(value.id);
  const title = text(value.title);
  const channelId = text(value.channelId);
  if (id === undefined || title === undefined || channelId === undefined) return undefined;
  return { id, title, channelId, channelName: text(value.channelName) ?? '', createdAt: finite(value.createdAt) ?? 0 };
}

// --- follow matching: one rule for every look-up -------------------------------------

/** Lower-cased (locale-independent) and stripped of surrounding white space. */
export function normalizeTitle(title: string): string {
  return title.toLowerCase().trim();
}

/** The guide grid's follow marker key: normalised title, "::", channel id. */
export function followKey(title: string, channelId: string): string {
  return normalizeTitle(title) + '::' + channelId;
}

/** The id of the reminder of one airing, also the grid's reminder marker key. */
export function reminderKey(channelId: string, startTime: number): string {
  return channelId + '-' + startTime;
}

/** Whether a programme or reminder (its title and channel id) belongs to a follow. */
export function matchesFollow(follow: Pick<Follow, 'title' | 'channelId'>, title: string, channelId: string): boolean {
  return follow.channelId === channelId && normalizeTitle(follow.title) === normalizeTitle(title);
}

/** The stored follow that a title on a channel belongs to, if any. */
export function findFollow(title: string, channelId: string): Follow | undefined {
  return getFollows().find((f) => matchesFollow(f, title, channelId));
}

// --- reminders ---------------------------------------------------------------------

// Written back by id: what a newer build stored in a reminder or follow stays in it.
const byId = (record: { id: string }) => record.id;
const reminderList = scopedList(REMINDERS_KEY, readReminder, byId);
const followList = scopedList(FOLLOWS_KEY, readFollow, byId);
const readReminders = reminderList.read;
const writeReminders = reminderList.write;
const writeFollows = followList.write;

export function addReminder(
  programTitle: string,
  channelName: string,
  channelId: string,
  startTime: number,
  endTime: number,
  leadTime: number = DEFAULT_REMINDER_LEAD_MS,
): Reminder {
  const list = readReminders();
  const existing = list.find((r) => r.channelId === channelId && r.startTime === startTime);
  if (existing) return existing;
  const reminder: Reminder = {
    id: reminderKey(channelId, startTime),
    programTitle,
    channelName,
    channelId,
    startTime,
    endTime,
    leadTime,
    notified: false,
  };
  writeReminders([...list, reminder]);
  return reminder;
}

export function removeReminder(reminderId: string): void {
  writeReminders(readReminders().filter((r) => r.id !== reminderId));
}

function notEnded(list: Reminder[]): Reminder[] {
  const cutoff = Date.now() - REMINDER_KEEP_AFTER_END_MS;
  return list.filter((r) => r.endTime > cutoff);
}

/** The stored reminders less those that ended an hour ago or more; only reads (fit for a render). */
export function listReminders(): Reminder[] {
  return notEnded(readReminders());
}

/** The stored reminders less those that ended an hour ago or more, which leave storage. */
export function getReminders(): Reminder[] {
  const list = readReminders();
  const kept = notEnded(list);
  if (kept.length < list.length) writeReminders(kept);
  return kept;
}

export function hasReminder(channelId: string, startTime: number): boolean {
  return readReminders().some((r) => r.channelId === channelId && r.startTime === startTime);
}

// --- follows -----------------------------------------------------------------------

export function getFollows(): Follow[] {
  return followList.read();
}

export function isFollowing(title: string, channelId: string): boolean {
  return findFollow(title, channelId) !== undefined;
}

export function followShow(title: string, channelId: string, channelName: string): Follow {
  const list = getFollows();
  const existing = list.find((f) => matchesFollow(f, title, channelId));
  if (existing) return existing;
  const createdAt = Date.now();
  const follow: Follow = {
    id: `follow-${createdAt}-${Math.random().toString(36).slice(2, 6)}`,
    title,
    channelId,
    channelName,
    createdAt,
  };
  writeFollows([...list, follow]);
  return follow;
}

/**
 * Removes a follow, and with it the show's reminders on that channel that are still to come
 * and have not fired (hand-set ones included); announced or started ones stay.
 */
export function unfollowShow(followId: string): void {
  const follows = getFollows();
  const follow = follows.find((f) => f.id === followId);
  if (follow) {
    const now = Date.now();
    const reminders = readReminders();
    const kept = reminders.filter(
      (r) => !(matchesFollow(follow, r.programTitle, r.channelId) && r.startTime > now && !r.notified),
    );
    if (kept.length < reminders.length) writeReminders(kept);
  }
  writeFollows(follows.filter((f) => f.id !== followId));
}

/**
 * Appends a reminder for every future airing in `programs` whose normalised title is `title`
 * and that has none yet (ids in `known`, which grows). Returns how many were appended.
 */
function remindAirings(
  reminders: Reminder[],
  known: Set<string>,
  title: string,
  channelId: string,
  channelName: string,
  programs: readonly Program[],
  now: number,
): number {
  let created = 0;
  for (const program of programs) {
    if (program.startTime <= now || normalizeTitle(program.title) !== title) continue;
    const id = reminderKey(channelId, program.startTime);
    if (known.has(id)) continue;
    known.add(id);
    reminders.push({
      id,
      programTitle: program.title,
      channelName,
      channelId,
      startTime: program.startTime,
      endTime: program.endTime,
      leadTime: DEFAULT_REMINDER_LEAD_MS,
      notified: false,
    });
    created++;
  }
  return created;
}

/** Creates reminders for the future airings of every followed show in a freshly loaded guide. */
export function applyFollows(programsByGuideKey: ProgramMap, channelsByGuideKey: FollowChannelMap): number {
  const follows = getFollows();
  if (follows.length === 0) return 0;
  const reminders = readReminders();
  const known = new Set(reminders.map((r) => r.id));
  const keyOfChannel = new Map<string, string>();
  for (const [guideKey, channel] of channelsByGuideKey) keyOfChannel.set(channel.id, guideKey);
  const now = Date.now();
  let created = 0;
  for (const follow of follows) {
    const guideKey = keyOfChannel.get(follow.channelId);
    const programs = guideKey === undefined ? undefined : programsByGuideKey.get(guideKey);
    if (!programs) continue;
    created += remindAirings(
      reminders,
      known,
      normalizeTitle(follow.title),
      follow.channelId,
      follow.channelName,
      programs,
      now,
    );
  }
  if (created > 0) writeReminders(reminders);
  return created;
}

/** Creates reminders for the future airings of one show in one channel's programme list. */
export function remindAllAirings(
  title: string,
  channelId: string,
  channelName: string,
  programs: readonly Program[],
): number {
  const reminders = readReminders();
  const known = new Set(reminders.map((r) => r.id));
  const created = remindAirings(reminders, known, normalizeTitle(title), channelId, channelName, programs, Date.now());
  if (created > 0) writeReminders(reminders);
  return created;
}

registerApplyFollows(applyFollows);

// --- the checker -------------------------------------------------------------------

/** "Starting in N minute(s) on <channel>", or "Now playing on <channel>" once under half a minute. */
export function reminderBody(startTime: number, now: number, channelName: string): string {
  const minutes = Math.max(0, Math.round((startTime - now) / 60_000));
  if (minutes > 0) return `Starting in ${minutes} minute${minutes === 1 ? '' : 's'} on ${channelName}`;
  return `Now playing on ${channelName}`;
}

export function isReminderDue(reminder: Reminder, now: number): boolean {
  return (
    !reminder.notified &&
    now >= reminder.startTime - reminder.leadTime &&
    now < reminder.startTime + REMINDER_LATE_WINDOW_MS
  );
}

/** One pass: announces every due reminder once and writes the list back once. */
export function checkReminders(): void {
  const list = readReminders();
  const now = Date.now();
  let announced = 0;
  for (const reminder of list) {
    if (!isReminderDue(reminder, now)) continue;
    try {
      console.log(`[Reminders] Triggering notification for "${reminder.programTitle}" on ${reminder.channelName}`);
      const body = reminderBody(reminder.startTime, now, reminder.channelName);
      notify(reminder.programTitle, body, reminder.channelId, reminder.channelName);
      console.log('[Reminders] Notification sent: ' + reminder.programTitle);
    } catch (error) {
      console.warn('[Reminders] Failed to send notification:', error);
    }
    reminder.notified = true;
    announced++;
  }
  if (announced > 0) writeReminders(list);
}

let checkerHandle: ReturnType<typeof setInterval> | null = null;

// A failure of a pass must not escape into the caller that started the checker (a connect)
// nor stop later passes. (A refused write is no failure: storage holds it for the run, so the
// reminders it marked stay announced and do not toast again every 30 s.)
function runPass(): void {
  try {
    checkReminders();
  } catch (error) {
    console.warn('[Reminders] Check failed:', error);
  }
}

/** Runs a pass at once and then every 30 s; does nothing while already running. */
export function startReminderChecker(): void {
  if (checkerHandle !== null) return;
  checkerHandle = setInterval(runPass, REMINDER_CHECK_INTERVAL_MS);
  runPass();
}

export function stopReminderChecker(): void {
  if (checkerHandle === null) return;
  clearInterval(checkerHandle);
  checkerHandle = null;
}

export function isReminderCheckerRunning(): boolean {
  return checkerHandle !== null;
}
