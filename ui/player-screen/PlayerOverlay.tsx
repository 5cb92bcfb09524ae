// The full-window player: the video, a floating header, the channel banner, the start-up,
// buffering and error layers, and the three sub-overlays (quick tune, mini guide, stream
// settings). Its key map zaps through the guide's filtered list and recalls the previous
// channel. A channel switch only changes the props, so all of this carries over.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { displayChannelName } from '../catalogue/channel';
import type { Channel } from '../catalogue/types';
import { useGuideStore } from '../guide-state/store';
import { getFullscreenState, setFullscreenState, subscribeFullscreen, toggleFullscreen } from '../platform/fullscreen';
import { QuickTuneOverlay } from '../components/QuickTuneOverlay';
import { useStreamPlayer } from '../player/useStreamPlayer';
import { canSwitchTo, neighbourChannel, type ZapDirection } from './channelSwitch';
import { EnterFullscreenIcon, ExitFullscreenIcon } from '../components/icons';
import { MiniGuide } from './MiniGuide';
import { NowNextBar } from './NowNextBar';
import { OverlayTimers } from './overlayTimers';
import { BufferingLayer, ErrorCard, LoadingCard } from './PlayerCards';
import { escapeStep, isTextField, matchPlayerKey, type PlayerAction } from './playerKeys';
import { StreamSettingsPanel, type CopyOutcome } from './StreamSettingsPanel';
import { FavoriteButton } from '../components/FavoriteButton';

export interface PlayerOverlayProps {
  url: string;
  /** The name as stored in the channel record; shown cleaned, passed raw to the diagnostics. */
  channelName: string;
  channelId: string;
  onClose: () => void;
  onSwitchChannel: (channel: Channel) => void;
  isFavorite: boolean;
  onToggleFavorite?: () => void;
  onChannelInfo?: () => void;
}

/** Writes the text to the clipboard; a refused write sends it to the console instead. */
export async function copyText(text: string): Promise<CopyOutcome> {
  try {
    if (!navigator.clipboard) throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
    return 'copied';
  } catch {
    console.log(text);
    return 'refused';
  }
}

export function PlayerOverlay(props: PlayerOverlayProps) {
  const { url, channelName, channelId, onClose, isFavorite, onToggleFavorite, onChannelInfo } = props;
  const rootRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const player = useStreamPlayer({ url, videoRef });
  const channels = useGuideStore((s) => s.channels);
  const allChannels = useGuideStore((s) => s.allChannels);

  const [headerVisible, setHeaderVisible] = useState(true);
  const [bannerVisible, setBannerVisible] = useState(true);
  const [miniGuideOpen, setMiniGuideOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [quickTuneOpen, setQuickTuneOpen] = useState(false);
  const [fullscreenOn, setFullscreenOn] = useState(getFullscreenState);
  const previousRef = useRef<Channel | null>(null);

  const timersRef = useRef<OverlayTimers | null>(null);

  // Looked up when the channel or the list changes, not at every health refresh.
  const playingChannel = useMemo(() => allChannels.find((c) => c.id === channelId), [allChannels, channelId]);
  const position = useMemo(() => channels.findIndex((c) => c.id === channelId), [channels, channelId]);

  // The latest values for the callbacks handed to the memoised sub-overlays, so those
  // callbacks never change and the sub-overlays are not redrawn by the player's refreshes.
  const latest = useRef({ channels, position, playingChannel, channelId, onSwitchChannel: props.onSwitchChannel });
  latest.current = { channels, position, playingChannel, channelId, onSwitchChannel: props.onSwitchChannel };

  useEffect(() => {
    const timers = new OverlayTimers({
      setHeaderVisible,
      setBannerVisible,
      focusRoot: () => rootRef.current?.focus({ preventScroll: true }),
    });
    timersRef.current = timers;
    rootRef.current?.focus({ preventScroll: true });
    timers.revealHeader();
    const unsubscribe = subscribeFullscreen(setFullscreenOn);
    return () => {
      unsubscribe();
      timers.destroy();
      timersRef.current = null;
    };
  }, []);

  // Each channel (the first one too) shows the banner for its full time.
  useEffect(() => {
    timersRef.current?.revealBanner();
  }, [channelId]);

  // Whenever a sub-overlay closes, the root takes the keys back.
  const anyOpen = quickTuneOpen || miniGuideOpen || settingsOpen;
  const openCount = Number(quickTuneOpen) + Number(miniGuideOpen) + Number(settingsOpen);
  const lastOpenCount = useRef(openCount);
  useEffect(() => {
    if (openCount < lastOpenCount.current) timersRef.current?.focusRootSoon();
    lastOpenCount.current = openCount;
  }, [openCount]);

  const switchToChannel = useCallback((channel: Channel | undefined) => {
    const { channelId: playingId, playingChannel: playing, onSwitchChannel } = latest.current;
    if (!canSwitchTo(channel, playingId)) return;
    if (playing) previousRef.current = playing;
    onSwitchChannel(channel);
  }, []);

  const zap = useCallback(
    (direction: ZapDirection) => {
      const { channels: list, position: at } = latest.current;
      if (list.length === 0) return;
      switchToChannel(neighbourChannel(list, at, direction));
    },
    [switchToChannel],
  );

  const previousChannel = useCallback(() => {
    const { channelId: playingId, playingChannel: playing, onSwitchChannel } = latest.current;
    const previous = previousRef.current;
    if (!canSwitchTo(previous, playingId)) return;
    if (playing) previousRef.current = playing;
    onSwitchChannel(previous);
  }, []);

  const closeQuickTune = useCallback(() => setQuickTuneOpen(false), []);
  const closeMiniGuide = useCallback(() => setMiniGuideOpen(false), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const onQuickTuneSelect = useCallback(
    (channel: Channel) => {
      setQuickTuneOpen(false);
      switchToChannel(channel);
    },
    [switchToChannel],
  );
  const onMiniGuideSelect = useCallback(
    (channel: Channel) => {
      setMiniGuideOpen(false);
      switchToChannel(channel);
    },
    [switchToChannel],
  );

  const { diagnosticsText } = player;
  const copyDiagnostics = useCallback(() => copyText(diagnosticsText(channelName)), [diagnosticsText, channelName]);

  const { retry } = player;
  // The Retry button goes away with the error card; the keys must stay with the player, not
  // fall through to the guide under it.
  const retryFromCard = useCallback(() => {
    retry();
    timersRef.current?.focusRootSoon();
  }, [retry]);

  const run = (action: PlayerAction) => {
    const timers = timersRef.current;
    switch (action) {
      case 'openQuickTune':
        setQuickTuneOpen(true);
        break;
      case 'escape': {
        const step = escapeStep({ quickTuneOpen, settingsOpen, miniGuideOpen, fullscreenOn });
        if (step === 'closeQuickTune') setQuickTuneOpen(false);
        else if (step === 'closeSettings') setSettingsOpen(false);
        else if (step === 'closeMiniGuide') setMiniGuideOpen(false);
        else if (step === 'leaveFullscreen') void setFullscreenState(false);
        else onClose();
        break;
      }
      case 'toggleFullscreen':
        void toggleFullscreen();
        break;
      case 'openMiniGuide':
        setMiniGuideOpen(true);
        timers?.revealHeader();
        break;
      case 'channelUp':
        zap('up');
        break;
      case 'channelDown':
        zap('down');
        break;
      case 'previousChannel':
        previousChannel();
        break;
      case 'showInfo':
        timers?.revealBanner();
        timers?.revealHeader();
        break;
      case 'openSettings':
        setSettingsOpen(true);
        timers?.revealHeader();
        break;
      case 'passThrough':
        break;
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const match = matchPlayerKey(e, { subOverlayOpen: anyOpen, inTextField: isTextField(e.target) });
    if (!match) return;
    if (match.preventDefault) e.preventDefault();
    if (match.stopPropagation) e.stopPropagation();
    run(match.action);
  };

  const onMouseMove = () => {
    timersRef.current?.revealHeader();
    timersRef.current?.revealBanner();
  };

  const headerShown = headerVisible || miniGuideOpen;
  return (
    <div
      ref={rootRef}
      className={
        headerShown ? 'player-overlay player-immersive' : 'player-overlay player-immersive player-cursor-hidden'
      }
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onMouseMove={onMouseMove}
    >
      <div className="player-video-layer">
        <video ref={videoRef} className="player-video-full" autoPlay playsInline />
      </div>

      <div className={headerShown ? 'player-header-floating' : 'player-header-floating player-header-hidden'}>
        <button type="button" className="player-back" onClick={onClose}>
          ← Back to Guide
        </button>
        <span className="player-channel-name">{displayChannelName(channelName)}</span>
        {onChannelInfo && (
          <button type="button" className="player-info" title="Channel info" onClick={onChannelInfo}>
            ℹ
          </button>
        )}
        {onToggleFavorite && <FavoriteButton className="player-fav" on={isFavorite} onClick={onToggleFavorite} />}
        <button
          type="button"
          className={fullscreenOn ? 'player-fullscreen-btn active' : 'player-fullscreen-btn'}
          title={fullscreenOn ? 'Exit fullscreen (F)' : 'Fullscreen (F)'}
          onClick={() => void toggleFullscreen()}
        >
          {fullscreenOn ? <ExitFullscreenIcon size={16} /> : <EnterFullscreenIcon size={16} />}
        </button>
      </div>

      {playingChannel && <NowNextBar channel={playingChannel} visible={bannerVisible && !miniGuideOpen} />}
      {player.isLoading && <LoadingCard progress={player.loadProgress} />}
      {player.isBuffering && <BufferingLayer />}
      {player.error && <ErrorCard error={player.error} onRetry={retryFromCard} />}

      <QuickTuneOverlay visible={quickTuneOpen} onChannelSelect={onQuickTuneSelect} onClose={closeQuickTune} />
      <MiniGuide
        currentChannelId={channelId}
        visible={miniGuideOpen}
        onChannelSelect={onMiniGuideSelect}
        onClose={closeMiniGuide}
      />
      {settingsOpen && (
        <StreamSettingsPanel
          playbackSettings={player.playbackSettings}
          health={player.health}
          events={player.events}
          audioTracks={player.audioTracks}
          subtitleTracks={player.subtitleTracks}
          qualityLevels={player.qualityLevels}
          currentAudioTrack={player.currentAudioTrack}
          currentSubtitleTrack={player.currentSubtitleTrack}
          currentQualityLevel={player.currentQualityLevel}
          onClose={closeSettings}
          onUpdatePlaybackSettings={player.updatePlaybackSettings}
          onCopyDiagnostics={copyDiagnostics}
          onRetry={player.retry}
          onSetAudioTrack={player.setAudioTrack}
          onSetSubtitleTrack={player.setSubtitleTrack}
          onSetQualityLevel={player.setQualityLevel}
        />
      )}
    </div>
  );
}
