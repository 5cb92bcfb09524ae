// The playback preferences record. The foundation's event table names it as the detail of
// the settings-changed event, so it is declared here, below the stream engine that reads it.

export type StreamingMode = 'fast' | 'balanced' | 'stable';

export interface PlaybackSettings {
  streamingMode: StreamingMode;
  preferStability: boolean;
  showDiagnostics: boolean;
}
