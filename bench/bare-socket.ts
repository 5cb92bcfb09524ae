// The bare platform beside the shell's body socket: a plain loopback WebSocket server in this
// process that sends a file the way the shell sends a body (binary frames of 4 MiB after the
// reader's "start", at most sixteen unacknowledged, then "end"), without compression. What
// the page's WebSocket takes from it is the most the shell's socket can reach on this machine.
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import http from 'node:http';
import type { Duplex } from 'node:stream';

const PIECE = 4 << 20;
const WINDOW = 16;
const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function frame(opcode: number, payload: Buffer): Buffer {
  const n = payload.length;
  const head = n < 126 ? Buffer.alloc(2) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  head[0] = 0x80 | opcode;
  if (n < 126) head[1] = n;
  else if (n < 65536) {
    head[1] = 126;
    head.writeUInt16BE(n, 2);
  } else {
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  return Buffer.concat([head, payload]);
}

/** The masked text frames a client sent, as they complete. */
function clientTexts(socket: Duplex, onText: (text: string) => void): void {
  let buf = Buffer.alloc(0);
  socket.on('data', (d: Buffer) => {
    buf = Buffer.concat([buf, d]);
    while (buf.length >= 6) {
      const n = buf[1] & 127;
      if (n >= 126 || buf.length < 6 + n) return; // acknowledgements are short
      const mask = buf.subarray(2, 6);
      const payload = Buffer.from(buf.subarray(6, 6 + n).map((b, i) => b ^ mask[i % 4]));
      const opcode = buf[0] & 15;
      buf = buf.subarray(6 + n);
      if (opcode === 1) onText(payload.toString());
      else if (opcode === 8) socket.end();
    }
  });
}

function serve(socket: Duplex, file: string): void {
  let owed = 0;
  let ended = false;
  let pending: Buffer = Buffer.alloc(0);
  const stream = createReadStream(file, { highWaterMark: PIECE });
  stream.pause();
  let over = false;
  const pump = () => {
    if (over) return;
    while (owed < WINDOW && pending.length >= PIECE) {
      socket.write(frame(2, pending.subarray(0, PIECE)));
      pending = pending.subarray(PIECE);
      owed++;
    }
    if (ended && owed < WINDOW && pending.length) {
      socket.write(frame(2, pending));
      pending = Buffer.alloc(0);
      owed++;
    }
    if (ended && !pending.length) {
      over = true;
      socket.end(frame(1, Buffer.from('end')));
      return;
    }
    if (owed < WINDOW && pending.length < PIECE) stream.resume();
  };
  stream.on('data', (d: Buffer | string) => {
    pending = pending.length ? Buffer.concat([pending, d as Buffer]) : (d as Buffer);
    if (pending.length >= PIECE) stream.pause();
    pump();
  });
  stream.on('end', () => {
    ended = true;
    pump();
  });
  clientTexts(socket, (text) => {
    if (text === 'start') stream.resume();
    else if (text === '1' && owed > 0) {
      owed--;
      pump();
    }
  });
  socket.on('error', () => stream.destroy());
  socket.on('close', () => stream.destroy());
}

/** Serves `file` at ws://127.0.0.1:<port>/ to any connection; `close()` ends it. */
export async function startBareSocket(file: string): Promise<{ url: string; close(): Promise<void> }> {
  const server = http.createServer((_req, res) => res.writeHead(426).end());
  const upgraded = new Set<Duplex>();
  server.on('upgrade', (req, socket) => {
    upgraded.add(socket);
    socket.on('close', () => upgraded.delete(socket));
    const key = String(req.headers['sec-websocket-key'] ?? '');
    const accept = createHash('sha1')
      .update(key + GUID)
      .digest('base64');
    socket.write(
      `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    serve(socket, file);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as { port: number };
  return {
    url: `ws://127.0.0.1:${port}/`,
    close: () =>
      new Promise<void>((r) => {
        for (const s of upgraded) s.destroy();
        server.closeAllConnections();
        server.close(() => r());
      }),
  };
}
