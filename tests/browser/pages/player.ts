// Test hook: mounts the stream player hook over a real video element and keeps its
// latest result on window.__player, so a test can drive the engine and read its state.
import { createElement, useRef } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { StreamPlayer, type StreamPlayerOptions } from '../../../ui/player/StreamPlayer';
import { playerResult, type StreamPlayerResult, useStreamPlayer } from '../../../ui/player/useStreamPlayer';
import { loadPlaybackSettings } from '../../../ui/player/playbackSettings';
import { readBandwidthEstimates } from '../../../ui/player/bandwidth';

let latest: StreamPlayerResult | null = null;
let root: Root | null = null;
let engine: StreamPlayer | null = null;

function Harness({ url }: { url: string }) {
  const videoRef = useRef<HTMLVideoElement | null>(null);
  latest = useStreamPlayer({ url, videoRef });
  return createElement('video', { ref: videoRef, id: 'v', muted: true, playsInline: true, width: 640, height: 360 });
}

function mount(url: string): void {
  if (!root) root = createRoot(document.getElementById('root')!);
  flushSync(() => root!.render(createElement(Harness, { url })));
}

/** The engine without the hook, for options the hook does not pass (shorter recovery waits). */
function mountEngine(url: string, options: Omit<StreamPlayerOptions, 'getVideo'>): void {
  unmount();
  const element = document.createElement('video');
  Object.assign(element, { id: 'v', muted: true, playsInline: true, width: 640, height: 360 });
  document.getElementById('root')!.appendChild(element);
  const player = new StreamPlayer({ ...options, getVideo: () => element });
  engine = player;
  const follow = () => {
    latest = playerResult(player, player.getState());
  };
  player.subscribe(follow);
  follow();
  player.setUrl(url);
}

function unmount(): void {
  root?.unmount();
  root = null;
  engine?.destroy();
  engine = null;
  video()?.remove();
  latest = null;
}

function video(): HTMLVideoElement | null {
  return document.getElementById('v') as HTMLVideoElement | null;
}

/** A plain copy of what the hook returned last (functions left out). */
function snapshot() {
  if (!latest) return null;
  const { hlsRef, ...rest } = latest;
  const v = video();
  return {
    ...JSON.parse(JSON.stringify(rest)),
    hasHls: hlsRef.current !== null,
    autoLevelCapping: hlsRef.current?.autoLevelCapping ?? null,
    hlsLevels: hlsRef.current?.levels.length ?? 0,
    hlsAudioTrack: hlsRef.current?.audioTrack ?? null,
    hlsSubtitleTrack: hlsRef.current?.subtitleTrack ?? null,
    currentTime: v?.currentTime ?? 0,
    videoWidth: v?.videoWidth ?? 0,
  };
}

Object.assign(window, {
  __player: {
    mount,
    mountEngine,
    unmount,
    snapshot,
    retry: () => latest?.retry(),
    update: (partial: Record<string, unknown>) => latest?.updatePlaybackSettings(partial),
    setQualityLevel: (level: number) => latest?.setQualityLevel(level),
    setAudioTrack: (id: number) => latest?.setAudioTrack(id),
    setSubtitleTrack: (id: number) => latest?.setSubtitleTrack(id),
    diagnostics: (name: string) => latest?.diagnosticsText(name) ?? '',
    settings: () => loadPlaybackSettings(),
    bandwidth: () => Object.fromEntries(readBandwidthEstimates()),
    abrDefault: () => latest?.hlsRef.current?.config.abrEwmaDefaultEstimate ?? null,
  },
});
document.title = 'player ready';
