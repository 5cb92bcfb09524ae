// Texts of the Reminders tab's rows.
import type { Channel } from '../catalogue/types';

/** "Ch. <number> · " when the channel is known and numbered, then the stored channel name. */
export function reminderChannelText(channelId: string, channelName: string, channels: readonly Channel[]): string {
  const number = channels.find((c) => c.id === channelId)?.number;
  return (number ? `Ch. ${number} · ` : '') + channelName;
}

/** The start time alone today, else short weekday, month and day before it (user's locale). */
export function reminderStartText(startTime: number, now: number = Date.now()): string {
  const start = new Date(startTime);
  const time = start.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  if (start.toDateString() === new Date(now).toDateString()) return time;
  return `${start.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' })} ${time}`;
}
