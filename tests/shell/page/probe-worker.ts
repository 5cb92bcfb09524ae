// Module worker of the test page: answers every message with its double.
self.onmessage = (event: MessageEvent<number>) => {
  (self as unknown as Worker).postMessage(event.data * 2);
};
