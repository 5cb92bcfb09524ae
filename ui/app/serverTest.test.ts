import { afterEach, describe, expect, test, vi } from 'vitest';
import { useIptvServer } from '../catalogue/test-support';
import { testConnection } from './serverTest';

const { server } = useIptvServer();

afterEach(() => {
  globalThis.__VELMORA_WAIT_LIMITS__ = undefined;
  vi.restoreAllMocks();
});

describe('the server test as a whole', () => {
  test('against servers that never answer, ends at its bound: the server being tested is given up, the rest not tried', async () => {
    globalThis.__VELMORA_WAIT_LIMITS__ = { fallbackWalk: 600 };
    const silent = server().silentUrl;
    const started = performance.now();
    const results = await testConnection({
      server: silent + '/a',
      username: 'u',
      password: 'p',
      userAgent: '',
      fallbackServers: [silent + '/b', silent + '/c'],
    });
    // Each of the three would otherwise wait out the account request's 20 s head limit.
    expect(performance.now() - started).toBeLessThan(2_000);
    expect(results.map((r) => [r.label, r.online, r.error])).toEqual([
      ['Primary', false, 'The server test took longer than 0.6 seconds'],
      ['Fallback 1', false, 'Not tested: the server test took longer than 0.6 seconds'],
      ['Fallback 2', false, 'Not tested: the server test took longer than 0.6 seconds'],
    ]);
    expect(server().requests.filter((r) => r.pathname.startsWith('/silent/'))).toHaveLength(1);
    // The given-up request is withdrawn, not left open behind the step.
    await vi.waitFor(() => expect(server().unanswered()).toBe(0));
  });

  test('keeps the rows of servers that answered before the bound passed', async () => {
    globalThis.__VELMORA_WAIT_LIMITS__ = { fallbackWalk: 600 };
    server().addAccount({ username: 'u', password: 'p' });
    const results = await testConnection({
      server: server().url,
      username: 'u',
      password: 'p',
      userAgent: '',
      fallbackServers: [server().silentUrl],
    });
    expect(results.map((r) => [r.label, r.online])).toEqual([
      ['Primary', true],
      ['Fallback 1', false],
    ]);
    expect(results[1].error).toBe('The server test took longer than 0.6 seconds');
  });
});
