// Test support: runs the catalogue against the fixture IPTV server through the real
// HTTP layer, with Node's fetch standing in for the shell's HTTP service.
import { afterAll, afterEach, beforeAll, vi } from 'vitest';
import { type IptvServer, startIptvServer } from '../../tests/fixtures/iptv-server/server';
import { BRIDGE_GLOBAL } from '../platform/shell/invoke';

export const shellRequests: Array<{ url: string; headers: Record<string, string> }> = [];

/**
 * URLs starting with one of these stand for a host that drops the connect (a firewall that
 * swallows it): the request fails as the shell fails a connect that timed out, after the
 * request's `connectTimeout`, with the text it gives any request that could not be sent.
 */
export const connectNeverCompletes: string[] = [];

vi.mock('../platform/shell/http/dist-js', () => ({
  fetch: (
    url: string,
    init: { headers: Record<string, string>; signal?: AbortSignal; connectTimeout?: number },
  ): Promise<Response> => {
    shellRequests.push({ url, headers: init.headers });
    if (connectNeverCompletes.some((prefix) => url.startsWith(prefix))) {
      return new Promise((_, reject) => {
        const timer = setTimeout(() => reject(`error sending request for url (${url})`), init.connectTimeout);
        init.signal?.addEventListener('abort', () => {
          clearTimeout(timer);
          reject(init.signal?.reason);
        });
      });
    }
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
    connectNeverCompletes.length = 0;
    server.clearFaults();
    server.requests.length = 0;
    shellRequests.length = 0;
  });
  vi.stubGlobal('window', { [BRIDGE_GLOBAL]: {} });
  return { server: () => server };
}
