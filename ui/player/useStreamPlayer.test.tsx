// @vitest-environment happy-dom
// The hook's clean-up, as the player screen unmounts.
import { act, useRef } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { StreamPlayer } from './StreamPlayer';
import { useStreamPlayer } from './useStreamPlayer';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  vi.restoreAllMocks();
});

function Screen() {
  const videoRef = useRef<HTMLVideoElement>(null);
  useStreamPlayer({ url: 'http://tv.example/a.ts', videoRef });
  return <video ref={videoRef} />;
}

describe('useStreamPlayer', () => {
  it('destroys the engine while the video element is still in the document', () => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    act(() => root.render(<Screen />));
    const video = host.querySelector('video')!;
    expect(video.getAttribute('src')).toBe('http://tv.example/a.ts');
    const connected: boolean[] = [];
    vi.spyOn(StreamPlayer.prototype, 'destroy').mockImplementation(function (this: StreamPlayer) {
      connected.push(video.isConnected);
    });
    act(() => root.unmount());
    expect(connected).toEqual([true]);
    host.remove();
  });
});
