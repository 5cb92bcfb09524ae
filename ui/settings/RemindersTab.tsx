// Reminders tab: followed shows and the upcoming reminders, each removable.
import type { Follow, Reminder } from '../alerts/reminders';
import { matchesFollow } from '../alerts/reminders';
import type { Channel } from '../catalogue/types';
import { reminderChannelText, reminderStartText } from './reminderText';

export interface RemindersTabProps {
  follows: readonly Follow[];
  upcoming: readonly Reminder[];
  channels: readonly Channel[];
  onUnfollow(followId: string): void;
  onRemoveReminder(reminderId: string): void;
}

export function RemindersTab({ follows, upcoming, channels, onUnfollow, onRemoveReminder }: RemindersTabProps) {
  return (
    <div className="settings-tab">
      <h2 className="settings-tab-title">Followed Shows</h2>
      {follows.length === 0 ? (
        <p className="settings-description">
          No followed shows. Click "Follow Show" on a program to automatically get reminded whenever it airs on that
          channel.
        </p>
      ) : (
        <>
          <p className="settings-description">
            Reminders are automatically created for upcoming airings of these shows.
          </p>
          <div className="reminder-list reminder-list-follows">
            {follows.map((f) => (
              <div key={f.id} className="reminder-item">
                <div className="reminder-info">
                  <span className="reminder-title">{f.title}</span>
                  <span className="reminder-meta">{reminderChannelText(f.channelId, f.channelName, channels)}</span>
                </div>
                <button
                  type="button"
                  className="server-action-btn server-action-remove"
                  title="Unfollow show"
                  onClick={() => onUnfollow(f.id)}
                >
                  ✕
                </button>
              </div>
            ))}
          </div>
        </>
      )}
      <h2 className="settings-tab-title">Upcoming Reminders</h2>
      {upcoming.length === 0 ? (
        <p className="settings-description">
          No upcoming reminders. Use "Remind Me" for a one-time reminder, or "Follow Show" to be reminded automatically.
        </p>
      ) : (
        <>
          <p className="settings-description">You'll be notified 5 minutes before each show starts.</p>
          <div className="reminder-list">
            {upcoming.map((r) => (
              <div key={r.id} className="reminder-item">
                <div className="reminder-info">
                  <span className="reminder-title">
                    {r.programTitle}
                    {follows.some((f) => matchesFollow(f, r.programTitle, r.channelId)) && (
                      <span className="reminder-follow-tag">via Follow</span>
                    )}
                  </span>
                  <span className="reminder-meta">
                    {reminderChannelText(r.channelId, r.channelName, channels)} · {reminderStartText(r.startTime)}
                  </span>
                </div>
                <button
                  type="button"
                  className="server-action-btn server-action-remove"
                  title="Cancel reminder"
                  onClick={() => onRemoveReminder(r.id)}
                >
                  ✕
                </button>
              </div>
            ))}
          </div>
        </>
      )}
    </div>
  );
}
