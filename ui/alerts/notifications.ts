// The notification history (per connection, newest first), the toast sink and `notify`.
// Everything shown to the user is drawn inside the window: a toast through the sink that
// the toast host registers, and an entry in the history that the bell lists.
import { finite, flag, isRecord, onWritesHeld, scopedList, STORAGE_KEYS, text } from '../platform/storage';

export const NOTIFICATION_HISTORY_KEY = STORAGE_KEYS.notificationHistory.key;
export const MAX_NOTIFICATION_HISTORY = 50;
export const TOAST_DURATION_MS = 20_000;
export const BELL_POLL_MS = 5000;
/** Titles of update notices begin with this; the bell offers "Update" for such entries. */
export const UPDATE_TITLE_PREFIX = 'Update Available:';

export interface NotificationEntry {
  title: string;
  body: string;
  channelId?: string;
  channelName?: string;
  id: number;
  timestamp: number;
  seen: boolean;
}

export interface ToastRequest {
  title: string;
  body: string;
  channelId?: string;
  channelName?: string;
  actionLabel?: string;
  onAction?: () => void;
}

export interface Toast extends ToastRequest {
  id: number;
}

export type ToastSink = (request: ToastRequest) => void;

/**
 * Ids made of the time in ms times 1000 plus a running counter modulo 1000, so that two
 * made in the same millisecond differ. Each user keeps a counter of its own.
 */
export function createIdSource(): (now?: number) => number {
  let counter = 0;
  return (now = Date.now()) => now * 1000 + (counter++ % 1000);
}

const nextHistoryId = createIdSource();

/**
 * One stored entry: skipped without a text title, an id and a time; a missing body or mark
 * takes its default, a channel id or name that is not a text is left out.
 */
function readNotificationEntry(value: unknown): NotificationEntry | undefined {
  if (!isRecord(value)) return undefined;
  const title = text(value.title);
  const id = finite(value.id);
  const timestamp = finite(value.timestamp);
  if (title === undefined || id === undefined || timestamp === undefined) return undefined;
  const entry: NotificationEntry = {
    title,
    body: text(value.body) ?? '',
    id,
    timestamp,
    seen: flag(value.seen) ?? false,
  };
  const channelId = text(value.channelId);
  const channelName = text(value.channelName);
  if (channelId !== undefined) entry.channelId = channelId;
  if (channelName !== undefined) entry.channelName = channelName;
  return entry;
}

const history = scopedList(NOTIFICATION_HISTORY_KEY, readNotificationEntry, (e) => e.id);
const writeHistory = history.write;

export function getNotificationHistory(): NotificationEntry[] {
  return history.read();
}

export function addNotificationHistory(entry: {
  title: string;
  body: string;
  channelId?: string;
  channelName?: string;
}): NotificationEntry {
  const timestamp = Date.now();
  const record: NotificationEntry = { ...entry, id: nextHistoryId(timestamp), timestamp, seen: false };
  const list = [record, ...getNotificationHistory()].slice(0, MAX_NOTIFICATION_HISTORY);
  writeHistory(list);
  return record;
}

export function markNotificationsSeen(): void {
  const list = getNotificationHistory();
  if (!list.some((e) => !e.seen)) return;
  writeHistory(list.map((e) => (e.seen ? e : { ...e, seen: true })));
}

export function countUnseenNotifications(): number {
  return getNotificationHistory().filter((e) => !e.seen).length;
}

export function clearNotificationHistory(): void {
  writeHistory([]);
}

let toastSink: ToastSink | null = null;
// A notice raised while no host was mounted (the wizard, the loading screen), for the next one.
let pendingNotice: ToastRequest | null = null;

/** Makes `sink` the one toast sink; the returned function removes it again (if still current). */
export function registerToastSink(sink: ToastSink): () => void {
  toastSink = sink;
  const notice = pendingNotice;
  pendingNotice = null;
  if (notice) sink(notice);
  return () => {
    if (toastSink === sink) toastSink = null;
  };
}

/** Told once when storage starts refusing writes: what the user changes then lasts for the run only. */
export const UNSAVED_NOTICE: Readonly<ToastRequest> = Object.freeze({
  title: "Changes won't be kept",
  body: 'Velmora cannot save to its storage (it may be full). What you change now lasts until the app closes.',
});

/**
 * A toast of the application's own that is no history entry (the history may be what storage
 * refuses): shown now, or by the next toast host when none is mounted.
 */
function showNotice(request: ToastRequest): void {
  if (toastSink) toastSink(request);
  else pendingNotice = request;
}

onWritesHeld(() => showNotice(UNSAVED_NOTICE));

/** Records an entry in the history, then shows it as a toast when a host is mounted. */
export function notify(title: string, body: string, channelId?: string, channelName?: string): void {
  addNotificationHistory({ title, body, channelId, channelName });
  if (toastSink) toastSink({ title, body, channelId, channelName });
  else console.log('[Notification] ' + title + ': ' + body);
}

/** An entry the bell offers "Update" for: an update notice, which never names a channel. */
export function isUpdateEntry(entry: Pick<NotificationEntry, 'title' | 'channelId'>): boolean {
  return !entry.channelId && entry.title.startsWith(UPDATE_TITLE_PREFIX);
}

export function formatNotificationAge(timestamp: number, now = Date.now()): string {
  const minutes = Math.floor((now - timestamp) / 60_000);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}
