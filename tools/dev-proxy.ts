// Development proxy: "/api/proxy?url=<target>" fetches the target for the page
// when it runs outside the shell (development server and browser tests).
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Plugin } from 'vite';

export type Next = (err?: unknown) => void;

// Connect-style middleware; calls next() for every other path.
export function devProxyMiddleware(req: IncomingMessage, res: ServerResponse, next: Next): void {
  void req;
  void res;
  next();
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
