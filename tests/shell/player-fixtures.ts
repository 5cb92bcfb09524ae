// The fixture server the real-shell player tests and benchmarks play from: the channel with a
// separate audio rendition and subtitles ("langs") and the forms providers serve (redirects,
// keys, fMP4, byte ranges, splices), all made by ffmpeg on first use.
import { makeStreamForms } from '../fixtures/iptv-server/forms';
import { makeHlsMedia } from '../fixtures/iptv-server/hls';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';

export async function startPlayerFixtures(): Promise<IptvServer> {
  const iptv = await startIptvServer();
  iptv.addHlsStream('langs', await makeHlsMedia({ kind: 'audio-group' }));
  iptv.addStreamForms(await makeStreamForms());
  return iptv;
}
