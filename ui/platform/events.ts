// Every custom event that crosses the component tree, with its detail type and the one
// way to send and to listen for it. Document events travel between the app root, the
// toast host and the guide screen; the playback-settings event stays on the window.
import type { PlaybackSettings } from './playbackTypes';

export interface DocumentEvents {
  /** The app root asks the guide screen to open the settings page at a tab (empty: the default tab). */
  'velmora-open-settings': { tab?: string };
  /** The start-up update check found a newer version. */
  'velmora-update-available': { version: string };
}

export interface WindowEvents {
  /** The playback preferences were saved: the complete, normalised record. */
  'velmora-playback-settings-changed': PlaybackSettings;
}

export function emitDocumentEvent<K extends keyof DocumentEvents>(name: K, detail: DocumentEvents[K]): void {
  document.dispatchEvent(new CustomEvent(name, { detail }));
}

/** Adds a document listener; the returned function removes exactly that listener. */
export function onDocumentEvent<K extends keyof DocumentEvents>(
  name: K,
  listener: (detail: DocumentEvents[K] | undefined) => void,
): () => void {
  const handler = (event: Event) => listener((event as CustomEvent<DocumentEvents[K] | undefined>).detail ?? undefined);
  document.addEventListener(name, handler);
  return () => document.removeEventListener(name, handler);
}

export function emitWindowEvent<K extends keyof WindowEvents>(name: K, detail: WindowEvents[K]): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/** Adds a window listener; the returned function removes exactly that listener. */
export function onWindowEvent<K extends keyof WindowEvents>(
  name: K,
  listener: (detail: WindowEvents[K]) => void,
): () => void {
  const handler = (event: Event) => listener((event as CustomEvent<WindowEvents[K]>).detail);
  window.addEventListener(name, handler);
  return () => window.removeEventListener(name, handler);
}
