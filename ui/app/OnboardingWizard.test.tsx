// @vitest-environment happy-dom
// The wizard lets its own load go when it goes: the guide download its run started is ended
// through the load's signal, as the app's own refresh is.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it, vi } from 'vitest';
import type { Connection } from '../platform/connections';
import { OnboardingWizard } from './OnboardingWizard';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const guide = vi.hoisted(() => ({ started: false, signal: undefined as AbortSignal | undefined }));
vi.mock('../catalogue/loaders', async (original) => ({
  ...(await original<object>()),
  fetchChannels: async (c: Connection) => ({ data: { channels: [], programs: new Map() }, activeConnection: c }),
}));
vi.mock('../guide-data/workerRun', async (original) => ({
  ...(await original<object>()),
  loadCachedEPG: async () => null,
}));
vi.mock('../guide-data/loaders', async (original) => ({
  ...(await original<object>()),
  // A slow guide: it downloads until its signal ends it.
  fetchEPG: (_c: Connection, _p: unknown, options?: { signal?: AbortSignal }) => {
    guide.started = true;
    guide.signal = options?.signal;
    return new Promise((_, reject) => guide.signal?.addEventListener('abort', () => reject(guide.signal!.reason)));
  },
}));

const click = (button: Element | undefined) => act(() => (button as HTMLButtonElement).click());
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.includes(text));

it('ends the guide download of its run when it goes', async () => {
  const container = document.body.appendChild(document.createElement('div'));
  const root = createRoot(container);
  await act(async () =>
    root.render(
      createElement(OnboardingWizard, { isAddingConnection: true, onComplete: () => {}, onCancel: () => {} }),
    ),
  );
  await click(button('M3U Playlist'));
  await click(button('Next'));
  const input = document.querySelector<HTMLInputElement>('#wiz-playlist')!;
  await act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'http://pl.example/x.m3u');
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await click(button('Next'));
  await vi.waitFor(() => expect(guide.started).toBe(true));
  expect(guide.signal?.aborted).toBe(false);
  act(() => root.unmount());
  expect(guide.signal?.aborted).toBe(true);
});
