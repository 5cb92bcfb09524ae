/// <reference lib="webworker" />
// The XMLTV worker script. Each worker takes one role, named by its first message: a string
// message is one whole document (parsed and the list of pairs posted once; a reader error is
// left uncaught, so the page sees the worker's error event); the objects of protocol.ts make it
// the cutting worker of a streamed load, one of its parse helpers, the cache reader or one of
// its decode helpers.
import { parseXMLTV } from '../xmltv';
import { readCache, runReadHelper } from './cacheReader';
import { StreamCoordinator } from './coordinator';
import { runHelper } from './parseHelper';
import type { PageToWorker } from './protocol';
import { scope } from './workerScope';

let coordinator: StreamCoordinator | null = null;

scope.onmessage = (event: MessageEvent<PageToWorker>) => {
  const data = event.data;
  if (typeof data === 'string') {
    scope.postMessage(parseXMLTV(data));
    return;
  }
  switch (data.op) {
    case 'stream':
      coordinator = new StreamCoordinator(data.connectionId, data.writeCache, data.helpers);
      break;
    case 'chunk':
      coordinator?.chunk(data.bytes);
      break;
    case 'end':
      coordinator?.end();
      break;
    case 'read-cache':
      void readCache(data.connectionId, data.helpers ?? []);
      break;
    case 'read-helper':
      runReadHelper(data.port);
      break;
    case 'helper':
      runHelper(data.port);
      break;
  }
};
