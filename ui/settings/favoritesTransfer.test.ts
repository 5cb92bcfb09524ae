// @vitest-environment happy-dom
// Export and import through the real dialog and file clients over a fake shell bridge,
// against the real guide store.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel } from '../catalogue/types';
import { setConnectionScope } from '../platform/storage';
import { useGuideStore } from '../guide-state/store';
import { favoritesExportText, favoritesFileName, buildFavoritesExport } from './favoritesFile';
import { FavoritesTransfer } from './favoritesTransfer';
import { channel } from '../../tests/builders';

const ch = (id: string, name: string, group?: string, number = 0): Channel =>
  channel(id, { name, group, number, streamUrl: `http://tv.example/${id}.m3u8` });

const CHANNELS: Channel[] = [
  ch('xtream-1', 'BBC One HD', 'UK| GENERAL', 1),
  ch('xtream-2', 'News 24', '', 0),
  ch('xtream-3', 'Film4', 'UK| MOVIES', 3),
  ch('xtream-4', 'bbc one hd', 'UK| BACKUP', 4),
];

type Handler = (args: unknown, options: unknown) => unknown;
let handlers: Record<string, Handler>;
let calls: { cmd: string; args: unknown; options: unknown }[];

function fileBytes(text: string, bom = false): number[] {
  return [...(bom ? [0xef, 0xbb, 0xbf] : []), ...new TextEncoder().encode(text)];
}

function pickFile(bytes: number[] | null): void {
  handlers['plugin:dialog|open'] = () => (bytes === null ? null : '/home/u/favs.json');
  handlers['plugin:fs|read_text_file'] = () => bytes;
}

function setStore(favorites: string[], channels: Channel[] = CHANNELS): void {
  useGuideStore.setState({ allChannels: channels, favorites: new Set(favorites) });
}

const favorites = () => [...useGuideStore.getState().favorites].sort();

function transfer() {
  const statuses: [string, number][] = [];
  const t = new FavoritesTransfer((text, ms) => statuses.push([text, ms]));
  return { t, statuses };
}

beforeEach(() => {
  localStorage.clear();
  setConnectionScope('conn-a');
  calls = [];
  handlers = {};
  Object.defineProperty(window, '__VELMORA_BRIDGE__', {
    configurable: true,
    value: {
      invoke: (cmd: string, args: unknown, options: unknown) => {
        calls.push({ cmd, args, options });
        const h = handlers[cmd];
        return h ? Promise.resolve().then(() => h(args, options)) : Promise.reject(`Command ${cmd} not allowed by ACL`);
      },
    },
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('export file', () => {
  it('writes the exact text: member order, two-space indent, empty group and 0 number as null, no final newline', () => {
    const text = favoritesExportText(
      buildFavoritesExport(new Set(['xtream-2', 'xtream-1', 'gone']), CHANNELS, new Date('2026-03-04T05:06:07.089Z')),
    );
    expect(text).toBe(
      [
        '{',
        '  "version": 1,',
        '  "exportedAt": "2026-03-04T05:06:07.089Z",',
        '  "favorites": [',
        '    {',
        '      "id": "xtream-1",',
        '      "name": "BBC One HD",',
        '      "group": "UK| GENERAL",',
        '      "number": 1',
        '    },',
        '    {',
        '      "id": "xtream-2",',
        '      "name": "News 24",',
        '      "group": null,',
        '      "number": null',
        '    }',
        '  ]',
        '}',
      ].join('\n'),
    );
  });

  it('names the file by the UTC date, also just after local midnight ahead of UTC', () => {
    // 00:30 on 5 March in UTC+2 is still 4 March in UTC.
    expect(favoritesFileName(new Date('2026-03-05T00:30:00+02:00'))).toBe('velmora-favorites-2026-03-04.json');
  });

  it('saves through the dialog and the file service and reports the entries written', async () => {
    setStore(['xtream-1', 'xtream-3', 'gone']);
    handlers['plugin:dialog|save'] = () => '/home/u/out.json';
    handlers['plugin:fs|write_text_file'] = () => null;
    const { t, statuses } = transfer();
    await t.exportFavorites();
    expect(statuses).toEqual([['Exported 2 favorites.', 3000]]);
    const save = calls.find((c) => c.cmd === 'plugin:dialog|save')!;
    expect(save.args).toEqual({
      options: {
        defaultPath: expect.stringMatching(/^velmora-favorites-\d{4}-\d{2}-\d{2}\.json$/),
        filters: [{ name: 'JSON', extensions: ['json'] }],
      },
    });
    const write = calls.find((c) => c.cmd === 'plugin:fs|write_text_file')!;
    expect(decodeURIComponent((write.options as { headers: { path: string } }).headers.path)).toBe('/home/u/out.json');
    const written = JSON.parse(new TextDecoder().decode(write.args as Uint8Array));
    expect(written.favorites.map((f: { id: string }) => f.id)).toEqual(['xtream-1', 'xtream-3']);
  });

  it.each<[string, Record<string, Handler>, [string, number][]]>([
    ['a cancelled dialog shows nothing', { 'plugin:dialog|save': () => null }, []],
    ['a refused write', { 'plugin:dialog|save': () => '/x.json' }, [['Export failed.', 3000]]],
    [
      'a failing dialog',
      {
        'plugin:dialog|save': () => {
          throw 'no display';
        },
      },
      [['Export failed.', 3000]],
    ],
  ])('%s', async (_what, extra, expected) => {
    setStore(['xtream-1']);
    Object.assign(handlers, extra);
    const { t, statuses } = transfer();
    await t.exportFavorites();
    expect(statuses).toEqual(expected);
  });
});

describe('import', () => {
  const file = (value: unknown) => fileBytes(JSON.stringify(value));
  const entries = (...list: unknown[]) => file({ version: 1, favorites: list });

  it.each<[string, number[], string[], string, string[]]>([
    ['an empty file', fileBytes(''), ['xtream-3'], 'Import failed — invalid file.', ['xtream-3']],
    ['text that is not JSON', fileBytes('favorites: yes'), [], 'Import failed — invalid file.', []],
    ['the value null', fileBytes('null'), [], 'Import failed — invalid file.', []],
    ['an array', file([{ id: 'xtream-1' }]), [], 'Invalid file — no favorites found.', []],
    ['a number', fileBytes('42'), [], 'Invalid file — no favorites found.', []],
    [
      'favorites that is not a list',
      file({ favorites: { id: 'xtream-1' } }),
      [],
      'Invalid file — no favorites found.',
      [],
    ],
    ['a null entry', entries({ id: 'xtream-1' }, null), ['xtream-3'], 'Import failed — invalid file.', ['xtream-3']],
    ['a name that is not text', entries({ name: 7 }), [], 'Import failed — invalid file.', []],
    ['an empty list', entries(), [], 'Could not match any of 0 favorites.', []],
    [
      'nothing that matches',
      entries({ id: 'm3u-9', name: 'Nope' }, {}),
      ['xtream-3'],
      'Could not match any of 2 favorites.',
      ['xtream-3'],
    ],
    [
      'a byte-order mark',
      fileBytes(JSON.stringify({ favorites: [{ id: 'xtream-2' }] }), true),
      [],
      'Imported 1 favorites.',
      ['xtream-2'],
    ],
    [
      'one name matching two channels in any case',
      entries({ id: 'other-1', name: 'BBC ONE HD' }),
      [],
      'Imported 2 favorites.',
      ['xtream-1', 'xtream-4'],
    ],
    [
      'partial matches, kept as a union',
      entries({ id: 'xtream-3', name: 'x' }, { id: 'gone', name: 'Gone TV' }, { group: 'only' }, 5),
      ['xtream-2'],
      'Imported 1 favorites (3 could not be matched).',
      ['xtream-2', 'xtream-3'],
    ],
    [
      'names are not trimmed',
      entries({ name: ' Film4' }, { name: 'film4' }),
      [],
      'Imported 1 favorites (1 could not be matched).',
      ['xtream-3'],
    ],
  ])('%s', async (_what, bytes, before, status, after) => {
    setStore(before);
    pickFile(bytes);
    const { t, statuses } = transfer();
    await t.importFavorites();
    expect(statuses).toEqual([[status, status.startsWith('Imported') ? 5000 : 3000]]);
    expect(favorites()).toEqual(after);
    if (status.startsWith('Imported'))
      expect(JSON.parse(localStorage.getItem('velmora-favorites-conn-a')!).sort()).toEqual(after);
  });

  it('asks for one JSON file, and a cancelled dialog shows nothing and changes nothing', async () => {
    setStore(['xtream-1']);
    pickFile(null);
    const { t, statuses } = transfer();
    await t.importFavorites();
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:dialog|open', { options: { filters: [{ name: 'JSON', extensions: ['json'] }], multiple: false } }],
    ]);
    expect(statuses).toEqual([]);
    expect(favorites()).toEqual(['xtream-1']);
  });

  it('round-trips an export on the same connection, adding only same-named channels', async () => {
    setStore(['xtream-1', 'xtream-3']);
    const text = favoritesExportText(buildFavoritesExport(new Set(['xtream-1', 'xtream-3']), CHANNELS, new Date()));
    pickFile(fileBytes(text));
    const { t, statuses } = transfer();
    await t.importFavorites();
    expect(statuses[0][0]).toBe('Imported 3 favorites.');
    expect(favorites()).toEqual(['xtream-1', 'xtream-3', 'xtream-4']);
  });

  it('reads the favourites after the file and drops the result when the connection changed meanwhile', async () => {
    setStore(['xtream-1']);
    let release!: () => void;
    handlers['plugin:dialog|open'] = () => new Promise((r) => (release = () => r('/f.json')));
    handlers['plugin:fs|read_text_file'] = () => entries({ id: 'xtream-2' });
    const { t, statuses } = transfer();
    const running = t.importFavorites();
    await vi.waitFor(() => expect(release).toBeDefined());
    // A favourite starred while the dialog was open is kept.
    useGuideStore.setState({ favorites: new Set(['xtream-1', 'xtream-3']) });
    release();
    await running;
    expect(favorites()).toEqual(['xtream-1', 'xtream-2', 'xtream-3']);

    let release2!: () => void;
    handlers['plugin:dialog|open'] = () => new Promise((r) => (release2 = () => r('/f.json')));
    const second = t.importFavorites();
    await vi.waitFor(() => expect(release2).toBeDefined());
    setConnectionScope('conn-b');
    useGuideStore.setState({ allChannels: [], favorites: new Set() });
    release2();
    await second;
    expect(favorites()).toEqual([]);
    expect(localStorage.getItem('velmora-favorites-conn-b')).toBeNull();
    expect(statuses).toHaveLength(1);
  });

  it('runs one transfer at a time and reports nothing after destroy', async () => {
    setStore(['xtream-1']);
    let release!: () => void;
    handlers['plugin:dialog|open'] = () => new Promise((r) => (release = () => r('/f.json')));
    handlers['plugin:fs|read_text_file'] = () => entries({ id: 'xtream-2' });
    const { t, statuses } = transfer();
    const busy: boolean[] = [];
    t.subscribe(() => busy.push(t.busy));
    const running = t.importFavorites();
    await t.exportFavorites();
    expect(calls.filter((c) => c.cmd === 'plugin:dialog|save')).toHaveLength(0);
    await vi.waitFor(() => expect(release).toBeDefined());
    t.destroy();
    release();
    await running;
    expect(busy).toEqual([true]);
    expect(statuses).toEqual([]);
    expect(favorites()).toEqual(['xtream-1', 'xtream-2']);
  });
});
