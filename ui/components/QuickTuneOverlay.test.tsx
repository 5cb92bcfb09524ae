// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel } from '../catalogue/types';
import { addRecentlyWatched } from '../guide-state/persist';
import { useGuideStore } from '../guide-state/store';
import { QuickTuneOverlay } from './QuickTuneOverlay';
import { channel } from '../../tests/builders';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ch = (id: string, name: string): Channel => channel(id, { name });
const NOW = Date.now();

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  localStorage.clear();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  useGuideStore.getState().setEPGData({
    channels: [ch('a', 'BBC One'), ch('b', 'BBC Two'), ch('c', 'CNN')],
    programs: new Map([
      ['b', [{ id: 'b-1', channelId: 'b', title: 'Newsnight', startTime: NOW - 60_000, endTime: NOW + 3_600_000 }]],
    ]),
  });
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const names = () => [...host.querySelectorAll('.channel-search-item-name')].map((e) => e.textContent);
const selected = () => host.querySelector('.channel-search-item.selected .channel-search-item-name')?.textContent;

async function typeQuery(text: string) {
  const input = host.querySelector('.channel-search-input') as HTMLInputElement;
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setValue.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function key(k: string) {
  const box = host.querySelector('.channel-search-overlay')!;
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  box.dispatchEvent(e);
  return e;
}

describe('quick tune overlay', () => {
  it('draws nothing while hidden, and recents or an empty note with a blank query', async () => {
    await act(async () =>
      root.render(<QuickTuneOverlay visible={false} onChannelSelect={() => {}} onClose={() => {}} />),
    );
    expect(host.innerHTML).toBe('');
    await act(async () => root.render(<QuickTuneOverlay visible onChannelSelect={() => {}} onClose={() => {}} />));
    expect(host.querySelector('.channel-search-empty')?.textContent).toBe('No recently watched channels');
    addRecentlyWatched('c');
    addRecentlyWatched('b');
    await typeQuery(' ');
    expect(host.querySelector('.channel-search-section-label')?.textContent).toBe('Recently Watched');
    expect(names()).toEqual(['BBC Two', 'CNN']);
    expect(host.querySelector('.channel-search-item-now')?.textContent).toBe('Newsnight');
    // A recently watched match outranks an equal one listed before it.
    await typeQuery('bbc');
    expect(names()).toEqual(['BBC Two', 'BBC One']);
    await typeQuery('xyz');
    expect(host.querySelector('.channel-search-empty')?.textContent).toBe('No channels found');
  });

  it('arrows stop at both ends, Enter plays the selection, Escape closes; every key stays in the box', async () => {
    const onChannelSelect = vi.fn();
    const onClose = vi.fn();
    useGuideStore.getState().toggleFavorite('b');
    await act(async () =>
      root.render(<QuickTuneOverlay visible onChannelSelect={onChannelSelect} onClose={onClose} />),
    );
    await typeQuery('bbc');
    expect(names()).toEqual(['★ BBC Two', 'BBC One']);
    const outside = vi.fn();
    window.addEventListener('keydown', outside);
    await act(async () => void key('ArrowUp'));
    expect(selected()).toBe('★ BBC Two');
    await act(async () => void key('ArrowDown'));
    await act(async () => void key('ArrowDown'));
    expect(selected()).toBe('BBC One');
    const enter = key('Enter');
    expect(enter.defaultPrevented).toBe(true);
    expect(onChannelSelect).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }));
    key('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(outside).not.toHaveBeenCalled();
    window.removeEventListener('keydown', outside);
    // Enter with no results does nothing
    await typeQuery('zzz');
    key('Enter');
    expect(onChannelSelect).toHaveBeenCalledTimes(1);
    useGuideStore.getState().toggleFavorite('b');
  });

  it('the selection follows a shrinking list; hovering selects; a backdrop click closes', async () => {
    const onClose = vi.fn();
    await act(async () => root.render(<QuickTuneOverlay visible onChannelSelect={() => {}} onClose={onClose} />));
    await typeQuery('n');
    expect(names()).toEqual(['CNN', 'BBC One']);
    await act(async () => void key('ArrowDown'));
    await typeQuery('cnn');
    expect(selected()).toBe('CNN');
    await act(async () => {
      host.querySelectorAll('.channel-search-item')[0].dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    });
    (host.querySelector('.channel-search-overlay') as HTMLElement).click();
    expect(onClose).not.toHaveBeenCalled();
    (host.querySelector('.channel-search-backdrop') as HTMLElement).click();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('lists a stream its provider lists twice once per listing as the query changes', async () => {
    // One stream in two categories: two channels with one id.
    useGuideStore.getState().setEPGData({
      channels: [ch('d', 'News Alpha'), ch('e', 'Alpha'), ch('d', 'Beta Alpha News')],
      programs: new Map(),
    });
    await act(async () => root.render(<QuickTuneOverlay visible onChannelSelect={() => {}} onClose={() => {}} />));
    for (const [query, shown] of [
      ['alpha', ['Alpha', 'News Alpha', 'Beta Alpha News']],
      ['alpha news', ['Beta Alpha News']],
      ['alpha', ['Alpha', 'News Alpha', 'Beta Alpha News']],
      ['news', ['News Alpha', 'Beta Alpha News']],
      ['a', ['Alpha', 'News Alpha', 'Beta Alpha News']],
    ] as const) {
      await typeQuery(query);
      expect(names(), query).toEqual(shown);
    }
  });

  it('focuses the input on the next tick, and leaves no timer when closed before it', async () => {
    vi.useFakeTimers();
    await act(async () => root.render(<QuickTuneOverlay visible onChannelSelect={() => {}} onClose={() => {}} />));
    expect(vi.getTimerCount()).toBe(1);
    await act(async () => vi.runAllTimers());
    expect(document.activeElement?.className).toBe('channel-search-input');
    await act(async () =>
      root.render(<QuickTuneOverlay visible={false} onChannelSelect={() => {}} onClose={() => {}} />),
    );
    await act(async () => root.render(<QuickTuneOverlay visible onChannelSelect={() => {}} onClose={() => {}} />));
    expect(vi.getTimerCount()).toBe(1);
    await act(async () => root.unmount());
    expect(vi.getTimerCount()).toBe(0);
    root = createRoot(host);
  });
});
