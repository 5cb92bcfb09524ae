// The player's key map as one table: which key, when it applies, and what it does. The
// overlay looks a key press up here and only runs the action.
import { findBinding, type KeyBinding } from '../platform/keyBindings';

export type PlayerAction =
  | 'passThrough'
  | 'openQuickTune'
  | 'escape'
  | 'toggleFullscreen'
  | 'openMiniGuide'
  | 'channelUp'
  | 'channelDown'
  | 'previousChannel'
  | 'showInfo'
  | 'openSettings';

/**
 * `always`: whatever is open. `ctrl`: with Ctrl or Meta held, whatever is open (only Space
 * looks at modifiers). `idle`: no sub-overlay (quick tune, mini guide, settings panel) is open
 * and the key was not typed into a text field.
 */
export type PlayerKeyWhen = 'always' | 'ctrl' | 'idle';

export interface PlayerKeyBinding extends KeyBinding<PlayerKeyWhen, PlayerAction> {
  /** Keep the key from going further than the overlay. */
  stop?: boolean;
}

export const PLAYER_KEY_MAP: readonly PlayerKeyBinding[] = [
  // Volume and media keys belong to the system; their default actions stay.
  { key: (k) => k.startsWith('Audio') || k.startsWith('Media'), when: 'always', action: 'passThrough' },
  { key: [' '], when: 'ctrl', action: 'openQuickTune', stop: true },
  { key: ['Escape'], when: 'always', action: 'escape', stop: true },
  { key: ['f', 'F'], when: 'idle', action: 'toggleFullscreen' },
  { key: ['g', 'G'], when: 'idle', action: 'openMiniGuide' },
  { key: ['ArrowUp'], when: 'idle', action: 'channelUp' },
  { key: ['ArrowDown'], when: 'idle', action: 'channelDown' },
  { key: ['ArrowLeft', 'ArrowRight'], when: 'idle', action: 'openMiniGuide' },
  { key: ['p', 'P', 'Backspace'], when: 'idle', action: 'previousChannel' },
  { key: ['i', 'I', 'Enter'], when: 'idle', action: 'showInfo' },
  { key: ['q', 'Q'], when: 'idle', action: 'openSettings' },
  { key: ['/'], when: 'idle', action: 'openQuickTune' },
];

export interface PlayerKeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
}

export interface PlayerKeyContext {
  subOverlayOpen: boolean;
  inTextField: boolean;
}

export interface PlayerKeyMatch {
  action: PlayerAction;
  preventDefault: boolean;
  stopPropagation: boolean;
}

/** The binding a key press selects, or null when the overlay leaves the key alone. */
export function matchPlayerKey(press: PlayerKeyPress, context: PlayerKeyContext): PlayerKeyMatch | null {
  const ctrlOrMeta = press.ctrlKey || press.metaKey;
  const binding = findBinding(PLAYER_KEY_MAP, press.key, (when) => when !== 'ctrl' || ctrlOrMeta);
  if (!binding) return null;
  if (binding.when === 'idle' && (context.subOverlayOpen || context.inTextField)) return null;
  if (binding.action === 'passThrough') return { action: 'passThrough', preventDefault: false, stopPropagation: false };
  return { action: binding.action, preventDefault: true, stopPropagation: !!binding.stop };
}

export function isTextField(target: EventTarget | null): boolean {
  if (!target || !(target as Element).tagName) return false;
  const tag = (target as Element).tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || (target as HTMLElement).isContentEditable === true;
}

export interface EscapeContext {
  quickTuneOpen: boolean;
  settingsOpen: boolean;
  miniGuideOpen: boolean;
  fullscreenOn: boolean;
}

export type EscapeStep = 'closeQuickTune' | 'closeSettings' | 'closeMiniGuide' | 'leaveFullscreen' | 'closePlayer';

/** Escape closes the topmost thing. */
export function escapeStep(context: EscapeContext): EscapeStep {
  if (context.quickTuneOpen) return 'closeQuickTune';
  if (context.settingsOpen) return 'closeSettings';
  if (context.miniGuideOpen) return 'closeMiniGuide';
  if (context.fullscreenOn) return 'leaveFullscreen';
  return 'closePlayer';
}
