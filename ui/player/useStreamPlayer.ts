// React glue for the stream engine: creates one StreamPlayer for the overlay's life, hands
// it the URL after each render that changes it, and renders the player's state.
import { type RefObject, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import type Hls from 'hls.js';
import type { PlaybackSettings } from './playbackSettings';
import { StreamPlayer } from './StreamPlayer';
import type { StreamPlayerState } from './types';

export interface UseStreamPlayerOptions {
  url: string;
  videoRef: RefObject<HTMLVideoElement | null>;
}

export interface StreamPlayerResult extends StreamPlayerState {
  /** The live hls.js instance, or null. */
  hlsRef: { readonly current: Hls | null };
  updatePlaybackSettings(partial: Partial<PlaybackSettings>): void;
  setAudioTrack(id: number): void;
  setSubtitleTrack(id: number): void;
  /** -1 is Auto. */
  setQualityLevel(level: number): void;
  retry(): void;
  diagnosticsText(channelName: string): string;
}

export function useStreamPlayer({ url, videoRef }: UseStreamPlayerOptions): StreamPlayerResult {
  // One engine per mounted overlay; created lazily so a re-render never makes a second one.
  const [player] = useState(() => new StreamPlayer({ getVideo: () => videoRef.current }));
  const destroyed = useRef(false);

  // A layout effect: React runs its clean-up before it takes the overlay's elements out of the
  // document, so the engine lets the stream go while the video element is still in it. Closes
  // with the element taken out first still froze WebKitGTK's page now and then, in a pipeline
  // flush that WebKit ran from a later task of its own.
  useLayoutEffect(() => {
    // Strict mode runs effects twice: a destroyed engine is revived by the next mount.
    if (destroyed.current) {
      player.revive();
      destroyed.current = false;
    }
    return () => {
      destroyed.current = true;
      player.destroy();
    };
  }, [player]);

  // Loads after the render that shows the video element, and again when the URL changes.
  useEffect(() => {
    player.setUrl(url);
  }, [player, url]);

  const state = useSyncExternalStore(player.subscribe, player.getState, player.getState);

  return playerResult(player, state);
}

/** What the player screen reads of an engine: its state and the controls it drives. */
export function playerResult(player: StreamPlayer, state: StreamPlayerState): StreamPlayerResult {
  return {
    ...state,
    hlsRef: player.hlsRef,
    updatePlaybackSettings: player.updatePlaybackSettings,
    setAudioTrack: player.setAudioTrack,
    setSubtitleTrack: player.setSubtitleTrack,
    setQualityLevel: player.setQualityLevel,
    retry: player.retry,
    diagnosticsText: player.diagnosticsText,
  };
}
