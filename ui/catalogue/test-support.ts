// Test support: runs the catalogue against the fixture IPTV server through the real
// HTTP layer, with Node's fetch standing in for the shell's HTTP service.
import { afterAll, afterEach, beforeAll, vi } from 'vitest';
import { type IptvServer, startIptvServer } from '../../tests/fixtures/iptv-server/server';
import { BRIDGE_GLOBAL } from '../platform/shell/invoke';

export const shellRequests: Array<{ url: string; headers: Record<string, string> }> = [];

vi.mock('../platform/shell/http/dist-js', () => ({
  fetch: (url: string, init: { headers: Record<string, string>; signal?: AbortSignal }) => {
    shellRequests.push({ url, headers: init.headers });
    return globalThis.fetch(url, { headers: init.headers, signal: init.signal });
  },
}));

/** Starts one fixture server for the file and puts the page "inside the shell". */
export function useIptvServer(): { server: () => IptvServer } {
  let server: IptvServer;
  beforeAll(async () => {
    server = await startIptvServer();
  });
  afterAll(async () => {
    await server.close();
  });
  afterEach(() => {
    server.clearFaults();
    server.requests.length = 0;
    shellRequests.length = 0;
  });
  vi.stubGlobal('window', { [BRIDGE_GLOBAL]: {} });
  return { server: () => server };
}
