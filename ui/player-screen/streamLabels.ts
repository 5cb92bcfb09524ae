// Texts of the stream settings panel's buttons: rendition bitrates and track names.

/** Rendition bitrate: "2.5 Mbps" from a million on, else whole "kbps" (0 reads "0 kbps"). */
export function formatLevelBitrate(bitrate: number): string {
  if (bitrate >= 1_000_000) return `${(bitrate / 1_000_000).toFixed(1)} Mbps`;
  return `${Math.round(bitrate / 1000)} kbps`;
}

export interface TrackLike {
  id: number;
  name: string;
  lang: string;
}

/** A track's button label: its name, else its language, else the fallback word and its 1-based number. */
export function trackLabel(track: TrackLike, fallbackWord: 'Track' | 'Subtitle'): string {
  return track.name || track.lang || `${fallbackWord} ${track.id + 1}`;
}

/** The language in upper case when the name already labels the track; else none. */
export function trackMeta(track: TrackLike): string | undefined {
  return track.name && track.lang ? track.lang.toUpperCase() : undefined;
}
