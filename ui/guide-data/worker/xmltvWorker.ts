/// <reference lib="webworker" />
// The XMLTV worker script. Each worker takes one role, named by its first message (protocol.ts):
// the cutting worker of a streamed load, one of its parse helpers, the cache reader or one of
// the workers that decode the parts it read.
import { decodePart, readCache } from './cacheReader';
import { StreamCoordinator } from './coordinator';
import { runHelper } from './parseHelper';
import type { PageToWorker } from './protocol';
import { scope } from './workerScope';

let coordinator: StreamCoordinator | null = null;

scope.onmessage = (event: MessageEvent<PageToWorker>) => {
  const data = event.data;
  switch (data.op) {
    case 'stream':
      coordinator = new StreamCoordinator(
        data.connectionId,
        data.writeCache,
        data.helpers,
        data.maxBytes,
        data.cacheMaxBytes,
      );
      break;
    case 'chunk':
      coordinator?.chunk(data.bytes);
      break;
    case 'end':
      coordinator?.end();
      break;
    case 'socket':
      coordinator?.socket(data);
      break;
    case 'drop-cache':
      coordinator?.dropCache();
      break;
    case 'abandon':
      coordinator?.abandon(data.message);
      break;
    case 'read-cache':
      void readCache(data.connectionId);
      break;
    case 'decode-part':
      void decodePart(data.seq, data.part);
      break;
    case 'helper':
      runHelper(data.port);
      break;
  }
};
