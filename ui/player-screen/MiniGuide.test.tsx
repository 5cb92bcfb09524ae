// @vitest-environment happy-dom
import { act } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel } from '../catalogue/types';
import type { Program } from '../guide-data/types';
import { useGuideStore } from '../guide-state/store';
import { MiniGuide } from './MiniGuide';
import { MiniGuideRow } from './MiniGuideRow';
import { OverlayTimers } from './overlayTimers';
import { channel } from '../../tests/builders';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const HOUR = 3_600_000;
const NOW = Date.UTC(2026, 0, 15, 21, 0);
const ch = (i: number, number = i): Channel =>
  channel(`c${i}`, { name: `Chan ${i}`, streamUrl: `http://x/${i}.m3u8`, number, group: 'UK| News' });
const hourly = (c: Channel): Program[] =>
  Array.from({ length: 8 }, (_, k) => ({
    id: `${c.id}-${k}`,
    channelId: c.id,
    title: `${c.name} #${k}`,
    startTime: NOW + (k - 2) * HOUR,
    endTime: NOW + (k - 1) * HOUR,
  }));

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(NOW);
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  const channels = Array.from({ length: 30 }, (_, i) => ch(i, i === 3 ? 0 : i + 1));
  // channel 4 has no guide
  useGuideStore
    .getState()
    .setEPGData({ channels, programs: new Map(channels.filter((c) => c.id !== 'c4').map((c) => [c.id, hourly(c)])) });
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const rows = () => [...host.querySelectorAll('.mini-guide-name')].map((e) => e.textContent);
const focusedRow = () => host.querySelector('.mini-guide-row.focused .mini-guide-name')?.textContent;
const detail = (cls: string) => host.querySelector(`.mini-guide-detail .${cls}`)?.textContent ?? null;
const press = (key: string) =>
  act(
    async () =>
      void host
        .querySelector('.mini-guide-overlay')!
        .dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })),
  );

function show(props: { current: string; visible: boolean; onSelect?: (c: Channel) => void; onClose?: () => void }) {
  return act(async () =>
    root.render(
      <MiniGuide
        currentChannelId={props.current}
        visible={props.visible}
        onChannelSelect={props.onSelect ?? (() => {})}
        onClose={props.onClose ?? (() => {})}
      />,
    ),
  );
}

describe('mini guide', () => {
  it('opens on the playing channel at the present, moves without wrapping and switches on Enter', async () => {
    const onSelect = vi.fn();
    await show({ current: 'c1', visible: true, onSelect });
    expect(rows()).toEqual(['Chan 0', 'Chan 1', 'Chan 2', 'Chan 3', 'Chan 4']);
    expect(focusedRow()).toBe('Chan 1');
    expect(detail('mini-guide-detail-label')).toBe('NOW');
    expect(detail('mini-guide-detail-title')).toBe('Chan 1 #2');
    expect(detail('mini-guide-detail-watching')).toBe('● Watching');
    await press('Enter'); // the playing channel: nothing
    expect(onSelect).not.toHaveBeenCalled();
    await press('ArrowUp');
    await press('ArrowUp');
    expect(focusedRow()).toBe('Chan 0');
    await press('ArrowDown');
    await press('ArrowDown');
    await press('ArrowDown');
    expect(focusedRow()).toBe('Chan 3');
    expect(host.querySelector('.mini-guide-detail-num')).toBeNull(); // number 0 is not shown
    await press('ArrowDown'); // no guide for channel 4
    expect(detail('mini-guide-detail-no-data')).toBe('No guide data');
    expect(host.querySelector('.mini-guide-row.focused .mini-guide-no-data')?.textContent).toBe('No guide data');
    await press('ArrowRight');
    expect(detail('mini-guide-detail-no-data')).toBe('No guide data');
    await press('Enter');
    expect(onSelect).toHaveBeenCalledWith(expect.objectContaining({ id: 'c4' }));
  });

  it('moving right keeps the same moment across rows and shifts the window past its end', async () => {
    await show({ current: 'c10', visible: true });
    for (let i = 0; i < 3; i++) await press('ArrowRight');
    expect(detail('mini-guide-detail-label')).toBe('UPCOMING');
    expect(detail('mini-guide-detail-title')).toBe('Chan 10 #5');
    expect(host.querySelector('.mini-guide-now-line')).toBeNull();
    await press('ArrowDown');
    expect(detail('mini-guide-detail-title')).toBe('Chan 11 #5');
    expect(host.querySelector('.mini-guide-row.focused .focused-program')?.textContent).toBe('Chan 11 #5');
  });

  it('a row whose guide overlaps shows the long programme airing across the window', async () => {
    // 21:05: a film from 20:00 to 23:00 holds a news slot (20:10 to 20:20) that is over.
    vi.setSystemTime(NOW + 5 * 60_000);
    const film = { id: 'c0-film', channelId: 'c0', title: 'Film', startTime: NOW - HOUR, endTime: NOW + 2 * HOUR };
    const news = { ...film, id: 'c0-news', title: 'News', startTime: NOW - 50 * 60_000, endTime: NOW - 40 * 60_000 };
    useGuideStore.getState().mergeEPG(new Map([['c0', [film, news]]]));
    await show({ current: 'c0', visible: true });
    const row = host.querySelector('.mini-guide-row.focused')!;
    expect(row.querySelector('.mini-guide-no-data')).toBeNull();
    expect([...row.querySelectorAll('.mini-guide-program')].map((b) => [b.textContent, b.className])).toEqual([
      ['Film', 'mini-guide-program now-playing focused-program'],
    ]);
    expect(detail('mini-guide-detail-label')).toBe('NOW');
    expect(detail('mini-guide-detail-title')).toBe('Film');
  });

  it('closes itself ten seconds after the last key, and on g and Escape', async () => {
    const onClose = vi.fn();
    await show({ current: 'c1', visible: true, onClose });
    await act(async () => vi.advanceTimersByTime(9000));
    await press('ArrowDown');
    await act(async () => vi.advanceTimersByTime(9999));
    expect(onClose).not.toHaveBeenCalled();
    // mouse movement does not keep it open
    host.querySelector('.mini-guide-overlay')!.dispatchEvent(new MouseEvent('mousemove', { bubbles: true }));
    await act(async () => vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalledTimes(1);
    await press('g');
    await press('Escape');
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('hidden it takes no keys and keeps no timer', async () => {
    const onClose = vi.fn();
    await show({ current: 'c1', visible: true, onClose });
    await show({ current: 'c1', visible: false, onClose });
    expect(vi.getTimerCount()).toBe(0);
    expect(host.querySelector('.mini-guide-overlay')?.getAttribute('tabindex')).toBeNull();
    await press('g');
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['the first opening', 0, ['8:30', '9 PM', '9:30', '10 PM', '10:30', '11 PM', '11:30'], 'Chan 1 #2'],
    [
      'an opening two hours after the last',
      2 * HOUR,
      ['10:30', '11 PM', '11:30', '12 AM', '12:30', '1 AM', '1:30'],
      'Chan 1 #4',
    ],
  ])('%s draws the present from its first frame', async (_, later, expectedMarks, title) => {
    await show({ current: 'c1', visible: later > 0 });
    await show({ current: 'c1', visible: false });
    vi.setSystemTime(NOW + later);
    // The frame committed on opening, read before any effect has run.
    const marks = () => [...host.querySelectorAll('.mini-guide-time-mark')].map((e) => e.textContent);
    let first: { marks: (string | null)[]; noData: number; title: string | null } | undefined;
    const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    env.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      flushSync(() =>
        root.render(<MiniGuide currentChannelId="c1" visible onChannelSelect={() => {}} onClose={() => {}} />),
      );
      first = {
        marks: marks(),
        noData: host.querySelectorAll('.mini-guide-no-data').length,
        title: detail('mini-guide-detail-title'),
      };
    } finally {
      env.IS_REACT_ACT_ENVIRONMENT = true;
    }
    await act(async () => {});
    expect(first).toEqual({ marks: expectedMarks, noData: 1 /* channel 4 only */, title });
  });

  it('draws each of two programmes of one start once while the window shifts over them', async () => {
    // Programme ids are the channel and the start, so the two at 20:00 share one.
    const slot = (title: string, fromHours: number, toHours: number, id = `c0-${fromHours}`): Program => ({
      id,
      channelId: 'c0',
      title,
      startTime: NOW + fromHours * HOUR,
      endTime: NOW + toHours * HOUR,
    });
    const programs = [
      slot('Early', -3, -2),
      slot('Half', -2, -1.5),
      slot('Twin one', -1, 0),
      slot('Twin two', -1, 0),
      slot('Late', 0, 1),
      slot('Night', 1, 2),
    ];
    const blocks = () => [...host.querySelectorAll('.mini-guide-program')].map((b) => b.textContent);
    const drawAt = (startHours: number) =>
      act(async () =>
        root.render(
          <MiniGuideRow
            channel={ch(0)}
            programs={programs}
            isFocused={false}
            isCurrent={false}
            isFavorite={false}
            focusedProgramId={null}
            gridStartTime={NOW + startHours * HOUR}
            gridEndTime={NOW + (startHours + 2) * HOUR}
            gridWidthPx={600}
            nowOffsetPx={-1}
            now={NOW}
            onClick={() => {}}
            onDoubleClick={() => {}}
          />,
        ),
      );
    const seen: (string | null)[][] = [];
    for (const startHours of [-3.5, -2.5, -1.75, -0.5, 0.5, -1.75, -3.5]) {
      await drawAt(startHours);
      seen.push(blocks());
    }
    expect(seen).toEqual([
      ['Early', 'Half'],
      ['Early', 'Half', 'Twin one', 'Twin two'],
      ['Half', 'Twin one', 'Twin two', 'Late'],
      ['Twin one', 'Twin two', 'Late', 'Night'],
      ['Late', 'Night'],
      ['Half', 'Twin one', 'Twin two', 'Late'],
      ['Early', 'Half'],
    ]);
  });

  it('focuses one of two programmes of one start, and the detail shows that one', async () => {
    const channels = [ch(0), ch(1)];
    // (Ids are the channel and the start: the twins airing now share one.)
    const twin = (title: string): Program => ({
      id: 'c1-now',
      channelId: 'c1',
      title,
      startTime: NOW - HOUR / 2,
      endTime: NOW + HOUR / 2,
    });
    const later: Program = {
      id: 'c1-later',
      channelId: 'c1',
      title: 'Later',
      startTime: NOW + HOUR / 2,
      endTime: NOW + HOUR,
    };
    useGuideStore.getState().setEPGData({
      channels,
      programs: new Map([
        ['c0', hourly(channels[0])],
        ['c1', [twin('Twin one'), twin('Twin two'), later]],
      ]),
    });
    await show({ current: 'c1', visible: true });
    const focused = [...host.querySelectorAll('.mini-guide-program.focused-program')].map((b) => b.textContent);
    expect(focused).toEqual([detail('mini-guide-detail-title')]);
  });

  it('puts a playing channel missing from the list first', async () => {
    useGuideStore.getState().setSearchQuery('Chan 2');
    useGuideStore.getState().setShowFavoritesOnly(true);
    useGuideStore.getState().toggleFavorite('c7');
    await show({ current: 'c1', visible: true });
    expect(rows()).toEqual(['Chan 1', 'Chan 7']);
    expect(focusedRow()).toBe('Chan 1');
    useGuideStore.getState().setShowFavoritesOnly(false);
    useGuideStore.getState().toggleFavorite('c7');
    useGuideStore.getState().setSearchQuery('');
  });
});

describe('overlay timers', () => {
  it('hide the header after 3 s and the banner after 5 s from the last reveal; destroy clears all', () => {
    const seen: string[] = [];
    const t = new OverlayTimers({
      setHeaderVisible: (on) => seen.push(`header ${on}`),
      setBannerVisible: (on) => seen.push(`banner ${on}`),
      focusRoot: () => seen.push('focus'),
    });
    t.revealHeader();
    t.revealBanner();
    vi.advanceTimersByTime(2000);
    t.revealHeader();
    vi.advanceTimersByTime(2999);
    expect(seen).toEqual(['header true', 'banner true', 'header true']);
    vi.advanceTimersByTime(1);
    expect(seen.slice(3)).toEqual(['banner false', 'header false']);
    t.revealHeader();
    t.destroy();
    expect(vi.getTimerCount()).toBe(0);
  });
});
