// The one way the application reads the network. Inside the desktop shell requests
// go through the shell's HTTP service (not bound by the page's origin rules); in a
// plain browser they go to the development proxy of the page's own server.
import { redactFailure } from './failure';
import { type ResponseLimitKind, responseLimits, withinLimits } from './responseLimits';
import { isDesktopShell } from './shell/invoke';

export const DEFAULT_USER_AGENT = 'Velmora';
export const MAX_REDIRECTIONS = 10;
export const CONNECT_TIMEOUT_MS = 15_000;
export const DEV_PROXY_PATH = '/api/proxy';

/** A page fetch's options plus the shell HTTP service's own four. */
export interface HttpInit extends RequestInit {
  maxRedirections?: number;
  connectTimeout?: number;
  proxy?: unknown;
  danger?: unknown;
  /** How long the request may wait for its answer (responseLimits.ts); absent: no limit here. */
  responseLimit?: ResponseLimitKind;
}

interface ShellHttpClient {
  fetch(input: string | URL | Request, init?: HttpInit): Promise<Response>;
  bodySocket(response: Response): Promise<{ url: string; token: string } | null>;
}

// Also a collection made by another realm's Headers (a worker, a test DOM).
function isHeaderCollection(headers: HeadersInit): headers is Headers {
  return (
    (typeof Headers !== 'undefined' && headers instanceof Headers) ||
    (!Array.isArray(headers) &&
      typeof (headers as Headers).forEach === 'function' &&
      typeof (headers as Headers).get === 'function')
  );
}

/** Copies the headers into a plain object and adds User-Agent "Velmora" unless one is set. */
export function withDefaultUserAgent(headers?: HeadersInit | null): Record<string, string> {
  const out: Record<string, string> = {};
  if (headers) {
    if (isHeaderCollection(headers)) {
      headers.forEach((value, name) => {
        out[name] = value;
      });
    } else if (Array.isArray(headers)) {
      for (const [name, value] of headers) out[name] = value;
    } else {
      for (const [name, value] of Object.entries(headers)) out[name] = value;
    }
  }
  if (!Object.keys(out).some((name) => name.toLowerCase() === 'user-agent')) {
    out['User-Agent'] = DEFAULT_USER_AGENT;
  }
  return out;
}

// Loaded on the first shell request; a failed load stays failed until the page reloads.
let clientLoad: Promise<ShellHttpClient> | null = null;

function shellHttpClient(): Promise<ShellHttpClient> {
  if (!clientLoad) clientLoad = import('./shell/http/dist-js');
  return clientLoad;
}

/** A request through the shell's HTTP service (only inside the shell). */
export async function shellFetch(url: string, init: HttpInit = {}): Promise<Response> {
  const client = await shellHttpClient();
  const options: HttpInit = {
    maxRedirections: MAX_REDIRECTIONS,
    connectTimeout: CONNECT_TIMEOUT_MS,
    ...init,
    headers: withDefaultUserAgent(init.headers),
  };
  return client.fetch(url, options);
}

/** Fetches a URL for any part of the application. Statuses are never failures here. */
export async function fetchUrl(url: string, init?: HttpInit): Promise<Response> {
  const { responseLimit, ...rest } = init ?? {};
  const send = (signal?: AbortSignal | null) => {
    if (isDesktopShell()) return shellFetch(url, signal ? { ...rest, signal } : rest);
    const proxied = `${DEV_PROXY_PATH}?url=${encodeURIComponent(url)}`;
    return signal ? fetch(proxied, { signal }) : fetch(proxied);
  };
  try {
    if (responseLimit === undefined) return await send(null);
    return await withinLimits(send, responseLimits(responseLimit), init?.signal);
  } catch (failure) {
    // Failure texts quote the request URL, which may hold a user name and password.
    throw redactFailure(failure);
  }
}

/**
 * The shell's loopback socket for a response body that nothing has read yet (a worker reads it
 * there far faster than through the page), or null: outside the shell, or once it was read.
 */
export async function bodySocket(response: Response): Promise<{ url: string; token: string } | null> {
  if (!clientLoad) return null;
  try {
    return await (await clientLoad).bodySocket(response);
  } catch {
    return null;
  }
}
