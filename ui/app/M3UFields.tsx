// The M3U form: playlist URL and optional guide URL.
import { Optional, WizardField } from './XtreamFields';

export interface M3UFieldsProps {
  playlistUrl: string;
  epgUrl: string;
  onPlaylistUrlChange(value: string): void;
  onEpgUrlChange(value: string): void;
}

export function M3UFields({ playlistUrl, epgUrl, onPlaylistUrlChange, onEpgUrlChange }: M3UFieldsProps) {
  return (
    <>
      <WizardField id="wiz-playlist" label="Playlist URL">
        <input
          id="wiz-playlist"
          type="text"
          autoFocus
          placeholder="https://example.com/playlist.m3u"
          value={playlistUrl}
          onChange={(e) => onPlaylistUrlChange(e.target.value)}
        />
      </WizardField>
      <WizardField
        id="wiz-epg"
        label={
          <>
            {'EPG / XMLTV URL '}
            <Optional />
          </>
        }
      >
        <input
          id="wiz-epg"
          type="text"
          placeholder="https://example.com/guide.xml"
          value={epgUrl}
          onChange={(e) => onEpgUrlChange(e.target.value)}
        />
      </WizardField>
    </>
  );
}
