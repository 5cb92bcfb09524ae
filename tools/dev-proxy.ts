// Development proxy: "/api/proxy?url=<target>" fetches the target for the page
// when it runs outside the shell (development server and browser tests).
// GET only, http and https targets only, loopback clients only; no cookies either way.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Plugin } from 'vite';

export type Next = (err?: unknown) => void;

export const DEV_PROXY_PATH = '/api/proxy';

// Request headers passed on to the target; everything else (cookies included) stays here.
const FORWARDED_REQUEST_HEADERS = ['accept', 'range'];
// Response headers passed back; the body arrives decoded, so no encoding or length.
const DROPPED_RESPONSE_HEADERS = new Set([
  'set-cookie',
  'set-cookie2',
  'content-encoding',
  'content-length',
  'transfer-encoding',
  'connection',
  'keep-alive',
]);

function isLoopback(address: string | undefined): boolean {
  return address === '::1' || address === '::ffff:127.0.0.1' || (address ?? '').startsWith('127.');
}

function reply(res: ServerResponse, status: number, text: string): void {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(text);
}

function targetOf(req: IncomingMessage): URL | string {
  const query = new URL(req.url ?? '/', 'http://127.0.0.1').searchParams;
  const raw = query.get('url');
  if (!raw) return 'missing url parameter';
  let target: URL;
  try {
    target = new URL(raw);
  } catch {
    return 'invalid url';
  }
  if (target.protocol !== 'http:' && target.protocol !== 'https:') return 'only http and https targets are allowed';
  return target;
}

// Connect-style middleware; calls next() for every other path.
export function devProxyMiddleware(req: IncomingMessage, res: ServerResponse, next: Next): void {
  const pathname = (req.url ?? '/').split('?')[0];
  if (pathname !== DEV_PROXY_PATH) {
    next();
    return;
  }
  if (!isLoopback(req.socket.remoteAddress)) {
    reply(res, 403, 'the development proxy serves this machine only');
    return;
  }
  if (req.method !== 'GET') {
    res.setHeader('Allow', 'GET');
    reply(res, 405, 'only GET is allowed');
    return;
  }
  const target = targetOf(req);
  if (typeof target === 'string') {
    reply(res, 400, target);
    return;
  }
  const headers: Record<string, string> = {};
  for (const name of FORWARDED_REQUEST_HEADERS) {
    const value = req.headers[name];
    if (typeof value === 'string') headers[name] = value;
  }
  const abort = new AbortController();
  res.on('close', () => abort.abort());
  void forward(target, headers, abort.signal, res);
}

async function forward(target: URL, headers: Record<string, string>, signal: AbortSignal, res: ServerResponse) {
  let upstream: Response;
  try {
    upstream = await fetch(target, { headers, redirect: 'follow', signal, credentials: 'omit' });
  } catch (error) {
    if (!res.headersSent && !res.destroyed) reply(res, 502, `proxy request failed: ${(error as Error).message}`);
    return;
  }
  const out: Record<string, string> = {};
  upstream.headers.forEach((value, name) => {
    if (!DROPPED_RESPONSE_HEADERS.has(name)) out[name] = value;
  });
  if (upstream.statusText) res.writeHead(upstream.status, upstream.statusText, out);
  else res.writeHead(upstream.status, out);
  if (!upstream.body) {
    res.end();
    return;
  }
  try {
    for await (const chunk of upstream.body as unknown as AsyncIterable<Uint8Array>) {
      if (!res.write(chunk)) {
        // Whichever comes first; the other listener goes too, or a long body would pile them up.
        await new Promise<void>((resolve) => {
          const done = () => {
            res.off('drain', done);
            res.off('close', done);
            resolve();
          };
          res.once('drain', done);
          res.once('close', done);
        });
        if (res.destroyed) return;
      }
    }
    res.end();
  } catch {
    // The target cut the body short: cut ours too, so the page sees a failed read.
    res.destroy();
  }
}

export function devProxyPlugin(): Plugin {
  return {
    name: 'velmora-dev-proxy',
    configureServer(server) {
      server.middlewares.use(devProxyMiddleware);
    },
    configurePreviewServer(server) {
      server.middlewares.use(devProxyMiddleware);
    },
  };
}
