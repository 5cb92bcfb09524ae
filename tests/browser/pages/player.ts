// Test hook: mounts the stream player hook over a real video element and keeps its
// latest result on window.__player, so a test can drive the engine and read its state.
import { createElement, useRef } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { type StreamPlayerResult, useStreamPlayer } from '../../../ui/player/useStreamPlayer';
import { loadPlaybackSettings } from '../../../ui/player/playbackSettings';
import { readBandwidthEstimates } from '../../../ui/player/bandwidth';

let latest: StreamPlayerResult | null = null;
let root: Root | null = null;

function Harness({ url }: { url: string }) {
  const videoRef = useRef<HTMLVideoElement | null>(null);
  latest = useStreamPlayer({ url, videoRef });
  return createElement('video', { ref: videoRef, id: 'v', muted: true, playsInline: true, width: 640, height: 360 });
}

function mount(url: string): void {
  if (!root) root = createRoot(document.getElementById('root')!);
  flushSync(() => root!.render(createElement(Harness, { url })));
}

function unmount(): void {
  root?.unmount();
  root = null;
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
    currentTime: v?.currentTime ?? 0,
    videoWidth: v?.videoWidth ?? 0,
  };
}

Object.assign(window, {
  __player: {
    mount,
    unmount,
    snapshot,
    retry: () => latest?.retry(),
    update: (partial: Record<string, unknown>) => latest?.updatePlaybackSettings(partial),
    setQualityLevel: (level: number) => latest?.setQualityLevel(level),
    diagnostics: (name: string) => latest?.diagnosticsText(name) ?? '',
    settings: () => loadPlaybackSettings(),
    bandwidth: () => Object.fromEntries(readBandwidthEstimates()),
    abrDefault: () => latest?.hlsRef.current?.config.abrEwmaDefaultEstimate ?? null,
  },
});
document.title = 'player ready';
