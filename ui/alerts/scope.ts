// The connection that reminders, followed shows and the notification history belong to.
// One value for all three, set by setReminderConnection; the bare keys are used until then.
import { perConnectionKey } from '../platform/connections';

let alertsConnectionId: string | null = null;

export function setAlertsConnectionId(id: string | null): void {
  alertsConnectionId = id;
}

export function getAlertsConnectionId(): string | null {
  return alertsConnectionId;
}

/** The current connection's key for one of the alert lists. */
export function alertsKey(baseKey: string): string {
  return perConnectionKey(baseKey, alertsConnectionId);
}

/**
 * Reads a stored JSON array; a missing key, text that is not JSON or a value that is not an
 * array gives an empty list, and entries that are not objects are skipped, so no reader trips.
 */
export function readList<T>(baseKey: string): T[] {
  let value: unknown;
  try {
    const text = localStorage.getItem(alertsKey(baseKey));
    if (text === null) return [];
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((item) => typeof item === 'object' && item !== null && !Array.isArray(item)) as T[];
}

/** Writes the whole list; a refused write reaches the caller. */
export function writeList<T>(baseKey: string, list: readonly T[]): void {
  localStorage.setItem(alertsKey(baseKey), JSON.stringify(list));
}
