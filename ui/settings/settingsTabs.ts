// The settings page's tabs in sidebar order.
export type SettingsTabId = 'general' | 'playback' | 'accounts' | 'servers' | 'favorites' | 'reminders' | 'about';

export const SETTINGS_TABS: readonly { id: SettingsTabId; icon: string; label: string }[] = [
  { id: 'general', icon: '⚙', label: 'General' },
  { id: 'playback', icon: '▶', label: 'Playback' },
  { id: 'accounts', icon: '👤', label: 'Accounts' },
  { id: 'servers', icon: '🌐', label: 'Connection' },
  { id: 'favorites', icon: '★', label: 'Favorites' },
  { id: 'reminders', icon: '🔔', label: 'Reminders' },
  { id: 'about', icon: 'ℹ', label: 'About' },
];

export function isSettingsTabId(value: unknown): value is SettingsTabId {
  return SETTINGS_TABS.some((t) => t.id === value);
}
