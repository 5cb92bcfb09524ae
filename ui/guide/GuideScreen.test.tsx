// @vitest-environment happy-dom
// The guide screen's own timers: what it arms goes when it unmounts.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useGuideStore } from '../guide-state/store';
import { GuideScreen } from './GuideScreen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  vi.useRealTimers();
});

describe('guide screen timers', () => {
  it('leaves no timer behind when it unmounts right after the search box opened', async () => {
    vi.useFakeTimers();
    localStorage.clear();
    useGuideStore.getState().setEPGData({
      channels: [{ id: 'c1', name: 'One', streamUrl: 'http://x/1.m3u8', number: 1 }],
      programs: new Map(),
    });
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    const noop = () => {};
    await act(async () =>
      root.render(
        <GuideScreen onSwitchAccount={noop} onAddConnection={noop} onRemoveConnection={noop} epgStatus={null} />,
      ),
    );
    await act(async () => (host.querySelector('button[title="Search channels (Ctrl+F)"]') as HTMLElement).click());
    expect(host.querySelector('.epg-search-input')).not.toBeNull();
    await act(async () => root.unmount());
    expect(vi.getTimerCount()).toBe(0);
    host.remove();
  });
});
