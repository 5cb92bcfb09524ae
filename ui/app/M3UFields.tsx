// The M3U form: playlist URL and optional guide URL.
import { WizardInput } from './WizardInput';

export interface M3UFieldsProps {
  playlistUrl: string;
  epgUrl: string;
  onPlaylistUrlChange(value: string): void;
  onEpgUrlChange(value: string): void;
}

export function M3UFields({ playlistUrl, epgUrl, onPlaylistUrlChange, onEpgUrlChange }: M3UFieldsProps) {
  return (
    <>
      <WizardInput
        id="wiz-playlist"
        label="Playlist URL"
        autoFocus
        placeholder="https://example.com/playlist.m3u"
        value={playlistUrl}
        onChange={onPlaylistUrlChange}
      />
      <WizardInput
        id="wiz-epg"
        label="EPG / XMLTV URL"
        optional
        placeholder="https://example.com/guide.xml"
        value={epgUrl}
        onChange={onEpgUrlChange}
      />
    </>
  );
}
