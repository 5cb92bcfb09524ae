// The key lists of the shortcut help, and the chips that show one row's keys.
import { Fragment } from 'react';

/** One help row: its key chips (a chip may hold two keys, as in "↑ ↓") and what they do. */
export interface ShortcutRow {
  keys: readonly string[];
  label: string;
}

export const GUIDE_SHORTCUTS: readonly ShortcutRow[] = [
  { keys: ['↑ ↓'], label: 'Navigate channels' },
  { keys: ['← →'], label: 'Navigate programs' },
  { keys: ['Enter'], label: 'Select program / Watch' },
  { keys: ['PgUp', 'PgDn'], label: 'Jump 10 channels' },
  { keys: ['/', 'Ctrl+Space'], label: 'Quick Tune' },
  { keys: ['Ctrl+F'], label: 'Search filter' },
  { keys: ['V'], label: 'Toggle favorites filter' },
  { keys: ['G'], label: 'Toggle guide filter' },
  { keys: ['H'], label: 'Toggle HD+ filter' },
  { keys: ['R'], label: 'Reset all filters' },
  { keys: ['N'], label: 'Scroll to now + focus current program' },
  { keys: ['T'], label: 'Jump to top' },
  { keys: ['B'], label: 'Jump to bottom' },
  { keys: ['F'], label: 'Toggle fullscreen' },
  { keys: ['S'], label: 'Open settings' },
  { keys: ['I'], label: 'Channel info' },
  { keys: ['?'], label: 'Show this help' },
  { keys: ['Escape'], label: 'Close popup / exit fullscreen' },
];

export const PLAYER_SHORTCUTS: readonly ShortcutRow[] = [
  { keys: ['↑', '↓'], label: 'Channel up / down' },
  { keys: ['←', '→', 'G'], label: 'Open mini guide' },
  { keys: ['/', 'Ctrl+Space'], label: 'Quick Tune' },
  { keys: ['I', 'Enter'], label: 'Show now/next info' },
  { keys: ['P', 'Backspace'], label: 'Previous channel' },
  { keys: ['Q'], label: 'Quality / audio / subtitles' },
  { keys: ['F'], label: 'Toggle fullscreen' },
  { keys: ['Escape'], label: 'Close overlay / exit fullscreen / back to guide' },
];

/** A row's chips with "or" between them. */
export function ShortcutKeys({ keys }: { keys: readonly string[] }) {
  return (
    <span className="shortcuts-keys">
      {keys.map((key, i) => (
        <Fragment key={key}>
          {i > 0 && <span className="shortcuts-or">or</span>}
          <kbd className="shortcuts-key">{key}</kbd>
        </Fragment>
      ))}
    </span>
  );
}
