// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import {
  type Connection,
  getActiveConnectionId,
  loadConnections,
  saveConnection,
  updateConnection,
} from '../platform/connections';
import type { ServerStatus } from '../catalogue/types';
import { ServerListEditor } from './serverList';

const account: Connection = {
  id: 'acc',
  createdAt: 1,
  type: 'xtream',
  name: 'Main',
  server: 'http://a.example:8080/',
  fallbackServers: ['http://b.example:8080/player_api.php'],
  username: 'u',
  password: 'p',
  userAgent: 'Box/1',
};
const other: Connection = {
  id: 'other',
  createdAt: 2,
  type: 'm3u',
  name: 'Other',
  playlistUrl: 'http://pl.example/x.m3u',
};

interface PendingTest {
  server: string;
  userAgent?: string;
  resolve(status: ServerStatus): void;
}
let tests: PendingTest[];

function editor(connection: Connection | null = account) {
  return new ServerListEditor(connection, {
    loadConnections,
    updateConnection,
    testServer: (server, _u, _p, userAgent) => new Promise((resolve) => tests.push({ server, userAgent, resolve })),
  });
}

const urls = (e: ServerListEditor) => e.state.rows.map((r) => r.url);
const stored = () => loadConnections().find((c) => c.id === 'acc')!;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  saveConnection(account);
  saveConnection(other); // the connection in use
  tests = [];
});

describe('ServerListEditor', () => {
  it('lists the normalised primary and fallbacks, and nothing for other kinds', () => {
    expect(urls(editor())).toEqual(['http://a.example:8080', 'http://b.example:8080']);
    expect(editor().state.userAgent).toBe('Box/1');
    expect(urls(editor(other))).toEqual([]);
    expect(urls(editor(null))).toEqual([]);
  });

  it.each<[string, (e: ServerListEditor) => void, string[], Partial<Connection>]>([
    [
      'adds a new address',
      (e) => (e.setAddText(' http://c.example:8080/ '), e.addServer()),
      ['http://a.example:8080', 'http://b.example:8080', 'http://c.example:8080'],
      { server: 'http://a.example:8080', fallbackServers: ['http://b.example:8080', 'http://c.example:8080'] },
    ],
    [
      'moves the second row up into the primary',
      (e) => e.moveServer(e.state.rows[1].key, 'up'),
      ['http://b.example:8080', 'http://a.example:8080'],
      { server: 'http://b.example:8080', fallbackServers: ['http://a.example:8080'] },
    ],
    [
      'removes the primary, leaving no fallbacks',
      (e) => e.removeServer(e.state.rows[0].key),
      ['http://b.example:8080'],
      { server: 'http://b.example:8080', fallbackServers: undefined },
    ],
    [
      'saves the user agent trimmed, or leaves it out',
      (e) => (e.setUserAgent('  '), e.saveUserAgent()),
      ['http://a.example:8080', 'http://b.example:8080'],
      { userAgent: undefined, server: 'http://a.example:8080/' },
    ],
  ])('%s, saved without changing the active connection', (_what, act, rows, fields) => {
    const e = editor();
    act(e);
    expect(urls(e)).toEqual(rows);
    const record = stored() as unknown as Record<string, unknown>;
    for (const [k, v] of Object.entries(fields)) {
      if (v === undefined) expect(record).not.toHaveProperty(k);
      else expect(record[k]).toEqual(v);
    }
    expect(record).toMatchObject({ name: 'Main', username: 'u', password: 'p' });
    expect(getActiveConnectionId()).toBe('other');
  });

  it.each<[string, string]>([
    ['the same address with a trailing slash', 'http://a.example:8080/'],
    ['a path ending in player_api.php', 'http://b.example:8080/player_api.php'],
  ])('adds nothing for %s and empties the field', (_what, text) => {
    const e = editor();
    e.setAddText(text);
    e.addServer();
    expect(urls(e)).toHaveLength(2);
    expect(e.state.addText).toBe('');
    expect(stored()).toEqual(account);
  });

  it('does nothing for blanks, for removing the last row, or for moves past the ends', () => {
    const e = editor({ ...account, fallbackServers: undefined });
    e.setAddText('   ');
    e.addServer();
    e.removeServer(e.state.rows[0].key);
    e.moveServer(e.state.rows[0].key, 'up');
    e.moveServer(e.state.rows[0].key, 'down');
    expect(urls(e)).toEqual(['http://a.example:8080']);
    expect(e.state.addText).toBe('   ');
    expect(stored()).toEqual(account);
  });

  it('keeps a test result with its server when rows move or go during the test', async () => {
    const e = editor({ ...account, fallbackServers: ['http://b.example:8080', 'http://c.example:8080'] });
    const [a, b, c] = e.state.rows;
    void e.testServer(a.key);
    void e.testServer(c.key);
    e.moveServer(a.key, 'down'); // b, a, c
    e.removeServer(c.key);
    tests[0].resolve({ online: true, latencyMs: 42 });
    tests[1].resolve({ online: false, error: 'HTTP 500' });
    await flush();
    expect(e.state.rows.map((r) => [r.url, r.testing, r.online, r.latencyMs, r.error])).toEqual([
      [b.url, false, undefined, undefined, undefined],
      [a.url, false, true, 42, undefined],
    ]);
  });

  it('tests all rows one at a time in order, with the typed user agent', async () => {
    const e = editor();
    e.setUserAgent(' Typed/2 ');
    const run = e.testAllServers();
    expect(e.state.rows.every((r) => r.testing)).toBe(true);
    expect(tests.map((t) => t.server)).toEqual(['http://a.example:8080']);
    tests[0].resolve({ online: false, error: 'Invalid response' });
    await flush();
    expect(e.state.rows.map((r) => r.testing)).toEqual([false, true]);
    expect(tests.map((t) => [t.server, t.userAgent])).toEqual([
      ['http://a.example:8080', 'Typed/2'],
      ['http://b.example:8080', 'Typed/2'],
    ]);
    tests[1].resolve({ online: true, latencyMs: 7 });
    await run;
    expect(e.state.rows.map((r) => r.online)).toEqual([false, true]);
    expect(stored().userAgent).toBe('Box/1');
  });

  it('starts no single test while a "Test All" run is under way', async () => {
    const e = editor();
    const [a] = e.state.rows;
    const run = e.testAllServers();
    tests[0].resolve({ online: true, latencyMs: 3 });
    await flush();
    expect([e.state.testingAll, e.state.rows.map((r) => r.testing)]).toEqual([true, [false, true]]);
    void e.testServer(a.key);
    expect(tests).toHaveLength(2);
    tests[1].resolve({ online: true, latencyMs: 4 });
    await run;
    expect(e.state.testingAll).toBe(false);
    void e.testServer(a.key);
    expect(tests.map((t) => t.server)).toEqual([
      'http://a.example:8080',
      'http://b.example:8080',
      'http://a.example:8080',
    ]);
  });

  it('drops results after destroy', async () => {
    const e = editor();
    const before = e.state;
    void e.testServer(e.state.rows[0].key);
    const marked = e.state;
    e.destroy();
    tests[0].resolve({ online: true, latencyMs: 1 });
    await flush();
    expect(e.state).toBe(marked);
    expect(before.rows[0].testing).toBe(false);
  });
});
