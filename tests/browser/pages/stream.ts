// Test hook: plays a URL with hls.js, loading through the development proxy.
import Hls from 'hls.js';

function proxied(url: string): string {
  return '/api/proxy?url=' + encodeURIComponent(url);
}

async function play(url: string): Promise<{ currentTime: number; errors: string[] }> {
  const video = document.getElementById('v') as HTMLVideoElement;
  const errors: string[] = [];
  const hls = new Hls({
    // Every playlist and segment request goes through the proxy, as fetchUrl does.
    xhrSetup: (xhr, target) => xhr.open('GET', proxied(new URL(target, url).href), true),
  });
  hls.on(Hls.Events.ERROR, (_e, data) => errors.push(`${data.fatal ? 'fatal ' : ''}${data.details}`));
  hls.loadSource(url);
  hls.attachMedia(video);
  await video.play().catch((e: Error) => errors.push(e.message));
  const started = performance.now();
  while (video.currentTime < 2.5 && performance.now() - started < 20000) {
    await new Promise((r) => setTimeout(r, 200));
  }
  const currentTime = video.currentTime;
  hls.destroy();
  return { currentTime, errors };
}

Object.assign(window, { __stream: { play, supported: Hls.isSupported() } });
document.title = 'stream ready';
