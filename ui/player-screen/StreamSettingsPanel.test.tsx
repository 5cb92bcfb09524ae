// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialHealth, type MediaTrack, type PlayerEvent, type QualityLevel } from '../player/types';
import { StreamSettingsPanel, type StreamSettingsPanelProps } from './StreamSettingsPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const level = (index: number, height: number, bitrate: number): QualityLevel => ({
  index,
  height,
  width: 0,
  bitrate,
  label: `${height}p`,
});
const track = (id: number, name = '', lang = ''): MediaTrack => ({ id, name, lang });
const events = (n: number): PlayerEvent[] =>
  Array.from({ length: n }, (_, i) => ({ id: n - i, at: 0, level: 'info', message: `event ${n - i}` }));

function props(over: Partial<StreamSettingsPanelProps> = {}): StreamSettingsPanelProps {
  return {
    playbackSettings: { streamingMode: 'balanced', preferStability: true, showDiagnostics: false },
    health: {
      ...initialHealth('balanced', 'playing'),
      bufferSeconds: 3.26,
      bandwidthEstimate: 2_500_000,
      stallCount: 2,
    },
    events: [],
    audioTracks: [track(0)],
    subtitleTracks: [],
    qualityLevels: [level(0, 720, 2_500_000)],
    currentAudioTrack: 0,
    currentSubtitleTrack: -1,
    currentQualityLevel: -1,
    onClose: vi.fn(),
    onUpdatePlaybackSettings: vi.fn(),
    onCopyDiagnostics: vi.fn(async () => 'copied' as const),
    onRetry: vi.fn(),
    onSetAudioTrack: vi.fn(),
    onSetSubtitleTrack: vi.fn(),
    onSetQualityLevel: vi.fn(),
    ...over,
  };
}

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.useRealTimers();
});

async function render(p: StreamSettingsPanelProps): Promise<void> {
  await act(async () => root.render(<StreamSettingsPanel {...p} />));
}

const sections = () => [...host.querySelectorAll('.player-settings-section-title')].map((e) => e.textContent);
const options = (section: string) => {
  const el = [...host.querySelectorAll('.player-settings-section')].find(
    (s) => s.querySelector('h4')?.textContent === section,
  )!;
  return [...el.querySelectorAll('.player-settings-option')].map((b) => ({
    label: b.querySelector('.player-settings-option-label')?.textContent,
    meta: b.querySelector('.player-settings-option-meta')?.textContent ?? null,
    active: b.classList.contains('active'),
  }));
};
const button = (text: string) =>
  [...host.querySelectorAll('button')].find(
    (b) => (b.querySelector('.player-settings-option-label')?.textContent ?? b.textContent) === text,
  )!;

describe('stream settings panel sections', () => {
  it.each([
    {
      what: 'one level, one audio track, no subtitles',
      over: {},
      sections: ['Playback', 'Health'],
      empty: true,
    },
    {
      what: 'three levels',
      over: {
        qualityLevels: [level(2, 1080, 5_000_000), level(1, 720, 2_500_000), level(0, 360, 800_000)],
        currentQualityLevel: 1,
      },
      sections: ['Playback', 'Quality', 'Health'],
      empty: false,
    },
    {
      what: 'one audio track and one subtitle track',
      over: { subtitleTracks: [track(0, 'English', 'eng')] },
      sections: ['Playback', 'Subtitles', 'Health'],
      empty: false,
    },
    {
      what: 'two audio tracks, diagnostics on with events',
      over: {
        audioTracks: [track(0, 'English', 'eng'), track(2)],
        playbackSettings: { streamingMode: 'fast', preferStability: false, showDiagnostics: true },
        events: events(3),
      },
      sections: ['Playback', 'Audio', 'Health', 'Recent Events'],
      empty: false,
    },
    {
      what: 'diagnostics on without events',
      over: { playbackSettings: { streamingMode: 'fast', preferStability: false, showDiagnostics: true } },
      sections: ['Playback', 'Health'],
      empty: true,
    },
  ] as { what: string; over: Partial<StreamSettingsPanelProps>; sections: string[]; empty: boolean }[])(
    '$what',
    async ({ over, sections: expected, empty }) => {
      await render(props(over));
      expect(sections()).toEqual(expected);
      expect(host.querySelector('.player-settings-empty')?.textContent ?? null).toBe(
        empty ? 'No stream tracks found yet.' : null,
      );
    },
  );

  it('lists Auto and the levels highest first with exactly one active', async () => {
    const p = props({
      qualityLevels: [level(2, 1080, 5_000_000), level(1, 720, 2_500_000), level(0, 360, 800_000)],
      currentQualityLevel: 1,
    });
    await render(p);
    expect(options('Quality')).toEqual([
      { label: 'Auto', meta: 'Adaptive', active: false },
      { label: '1080p', meta: '5.0 Mbps', active: false },
      { label: '720p', meta: '2.5 Mbps', active: true },
      { label: '360p', meta: '800 kbps', active: false },
    ]);
    await act(async () => button('Auto').click());
    expect(p.onSetQualityLevel).toHaveBeenCalledWith(-1);
  });

  it('labels tracks by name, language or number, and Off for subtitles', async () => {
    const p = props({
      audioTracks: [track(0, 'English', 'eng'), track(1, '', 'eng'), track(2)],
      currentAudioTrack: 2,
      subtitleTracks: [track(4)],
    });
    await render(p);
    expect(options('Audio')).toEqual([
      { label: 'English', meta: 'ENG', active: false },
      { label: 'eng', meta: null, active: false },
      { label: 'Track 3', meta: null, active: true },
    ]);
    expect(options('Subtitles').map((o) => [o.label, o.active])).toEqual([
      ['Off', true],
      ['Subtitle 5', false],
    ]);
    await act(async () => button('Subtitle 5').click());
    expect(p.onSetSubtitleTrack).toHaveBeenCalledWith(4);
  });

  it('shows the modes with the active one, and sends mode and stability changes', async () => {
    const p = props();
    await render(p);
    expect(options('Playback').map((o) => [o.label, o.active])).toEqual([
      ['Fast Start', false],
      ['Balanced', true],
      ['Stable', false],
    ]);
    await act(async () => (host.querySelectorAll('.player-settings-option-stack')[2] as HTMLButtonElement).click());
    expect(p.onUpdatePlaybackSettings).toHaveBeenCalledWith({ streamingMode: 'stable' });
    await act(async () => (host.querySelector('.player-settings-toggle input') as HTMLInputElement).click());
    expect(p.onUpdatePlaybackSettings).toHaveBeenCalledWith({ preferStability: false });
  });

  it('shows the health figures and the eight newest events', async () => {
    await render(
      props({
        playbackSettings: { streamingMode: 'fast', preferStability: true, showDiagnostics: true },
        events: events(12),
      }),
    );
    const grid = [...host.querySelectorAll('.player-diagnostics-grid > *')].map((e) => e.textContent);
    expect(grid).toEqual([
      'Status',
      'playing',
      'Buffer',
      '3.3s',
      'Latency',
      'n/a',
      'Stalls',
      '2',
      'Recoveries',
      '0',
      'Bandwidth',
      '2.5 Mbps',
    ]);
    const list = [...host.querySelectorAll('.player-diagnostics-event span')].map((e) => e.textContent);
    expect(list).toEqual(['event 12', 'event 11', 'event 10', 'event 9', 'event 8', 'event 7', 'event 6', 'event 5']);
  });

  it('takes the focus when it opens and closes on Escape and q', async () => {
    const p = props();
    await render(p);
    const panel = host.querySelector('.player-settings-panel') as HTMLElement;
    expect(document.activeElement).toBe(panel);
    for (const key of ['Escape', 'q', 'Q', 'x'])
      panel.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    expect(p.onClose).toHaveBeenCalledTimes(3);
  });
});

describe('copy diagnostics label', () => {
  it.each([
    { outcome: 'copied', label: 'Copied' },
    { outcome: 'refused', label: 'Copy refused' },
  ] as const)('$outcome reads "$label" for 1800 ms; a second press does not extend it', async ({ outcome, label }) => {
    vi.useFakeTimers();
    await render(props({ onCopyDiagnostics: async () => outcome }));
    const copy = () => host.querySelectorAll('.player-settings-action')[1];
    expect(copy().textContent).toBe('Copy Diagnostics');
    await act(async () => (copy() as HTMLButtonElement).click());
    expect(copy().textContent).toBe(label);
    await act(async () => vi.advanceTimersByTime(1000));
    await act(async () => (copy() as HTMLButtonElement).click());
    await act(async () => vi.advanceTimersByTime(799));
    expect(copy().textContent).toBe(label);
    await act(async () => vi.advanceTimersByTime(1));
    expect(copy().textContent).toBe('Copy Diagnostics');
  });

  it('leaves no timer behind when it closes while the label shows', async () => {
    vi.useFakeTimers();
    await render(props());
    await act(async () => (host.querySelectorAll('.player-settings-action')[1] as HTMLButtonElement).click());
    expect(vi.getTimerCount()).toBe(1);
    await act(async () => root.render(<></>));
    expect(vi.getTimerCount()).toBe(0);
  });
});
