// Page-side source that plays a stream with the engine and watches the picture: it samples
// the play position every 50 ms and records every standstill (a time in which the position
// did not move once playback had started), the page's longest frame gap and the player's
// events. The same source runs in the real shell's test page and, served over HTTP, in
// Chromium, so figures of the two sit side by side.
export interface Standstill {
  /** Play position where the picture stood still. */
  at: number;
  ms: number;
}

export interface ProbeResult {
  status: string;
  error: string | null;
  currentTime: number;
  /** The standstills after the first frame, in order. */
  standstills: Standstill[];
  /** Play positions where hls.js moved to a fragment of another discontinuity. */
  splices: number[];
  /** Segment requests of the main rendition, and those asked for more than once (sequence number: times). */
  fragmentLoads: number;
  repeatedLoads: Record<string, number>;
  /** With `trace`: one line per parsed track and per append. */
  trace: string[];
  longestFrameGapMs: number;
  events: Array<{ level: string; message: string; detail?: string }>;
  videoWidth: number;
  audioTracks: Array<{ id: number; name: string; lang: string }>;
  subtitleTracks: Array<{ id: number; name: string; lang: string }>;
  currentAudioTrack: number;
  hlsAudioTrack: number | null;
  inShell: boolean;
}

export interface ProbeOptions {
  /** Play until the position passes this (seconds). */
  untilSeconds: number;
  /** Give up after this long (ms); the result then says how far it came. */
  limitMs: number;
  /** A position still for this long counts as a standstill (ms). */
  stillMs?: number;
  /** Page-side statements run once playing (`player`, `video` and `hls` in scope). */
  during?: string;
  /** Engine options (JSON). */
  engine?: Record<string, unknown>;
  /** The video element's width in CSS pixels (16:9). */
  width?: number;
  /** Plays with sound, as the player screen does (default muted). */
  sound?: boolean;
  /** Plays with a bare hls.js of the library's own settings instead of the engine. */
  bare?: boolean;
  /** Warms the media pipeline first, as the application does once the guide shows. */
  warm?: boolean;
  /** Records what hls.js parsed and what the source buffers held after each append. */
  trace?: boolean;
}

/** The body of an async page function that resolves with a ProbeResult. */
export function playbackProbe(url: string, o: ProbeOptions): string {
  return `
    while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
    const { StreamPlayer } = window.__velmoraTest.modules['ui/player/StreamPlayer.ts'];
    if (${o.warm ? 'true' : 'false'}) await window.__velmoraTest.modules['ui/player/warmup.ts'].warmMediaPipeline();
    const video = document.createElement('video');
    video.muted = ${o.sound ? 'false' : 'true'};
    video.width = ${o.width ?? 640};
    video.height = ${Math.round(((o.width ?? 640) * 9) / 16)};
    document.body.appendChild(video);
    const player = new StreamPlayer({ ...${JSON.stringify(o.engine ?? {})}, getVideo: () => video });
    const streamUrl = ${JSON.stringify(url)}.replace('FROM', String(Date.now()));
    const bare = ${o.bare ? 'true' : 'false'};
    let hls;
    if (bare) {
      // The library class, taken from an engine that is let go at once.
      player.setUrl(streamUrl);
      const Hls = player.hlsRef.current.constructor;
      player.destroy();
      hls = new Hls(${JSON.stringify(o.engine?.hlsConfig ?? {})});
      hls.loadSource(streamUrl);
      hls.attachMedia(video);
      hls.on('hlsManifestParsed', () => video.play().catch(() => {}));
    } else {
      player.setUrl(streamUrl);
      hls = player.hlsRef.current;
    }
    const statusNow = () => (bare ? (video.paused ? 'paused' : 'playing') : player.getState().status);
    const splices = [];
    const loads = {};
    let fragmentLoads = 0;
    const trace = [];
    const r3 = (v) => Math.round(v * 1000) / 1000;
    const spans = (ranges) => ranges ? Array.from({ length: ranges.length }, (_, i) => r3(ranges.start(i)) + '-' + r3(ranges.end(i))).join(',') : '';
    if (hls && ${o.trace ? 'true' : 'false'}) {
      hls.on('hlsFragParsingData', (_e, d) => {
        if (d.frag.type === 'main') trace.push('parsed sn ' + d.frag.sn + ' cc ' + d.frag.cc + ' ' + d.type + ' pts ' + r3(d.startPTS) + '-' + r3(d.endPTS) + ' dts ' + r3(d.startDTS) + '-' + r3(d.endDTS) + ' at ' + r3(video.currentTime));
      });
      hls.on('hlsBufferAppended', (_e, d) => {
        if (d.frag.type === 'main') trace.push('appended sn ' + d.frag.sn + ' ' + d.type + ': ' + Object.entries(d.timeRanges).map(([k, v]) => k + ' ' + spans(v)).join(' | ') + ' at ' + r3(video.currentTime));
      });
      hls.on('hlsFragLoading', (_e, d) => {
        if (d.frag.type === 'main') trace.push('loading sn ' + d.frag.sn + ' cc ' + d.frag.cc + ' ' + r3(d.frag.start) + '-' + r3(d.frag.end) + ' at ' + r3(video.currentTime) + ' buffered ' + spans(video.buffered));
      });
    }
    if (hls) {
      hls.on('hlsFragLoading', (_e, d) => {
        if (d.frag.type !== 'main') return;
        fragmentLoads++;
        loads[d.frag.sn] = (loads[d.frag.sn] ?? 0) + 1;
      });
      let cc = null;
      hls.on('hlsFragChanged', (_e, d) => {
        if (d.frag.type === 'main' && cc !== null && d.frag.cc !== cc) splices.push(Math.round(d.frag.start * 10) / 10);
        if (d.frag.type === 'main') cc = d.frag.cc;
      });
    }
    const stillMs = ${o.stillMs ?? 250};
    const standstills = [];
    let last = -1, lastMoved = performance.now(), tick = performance.now(), longestGap = 0, ran = false;
    const started = performance.now();
    for (;;) {
      await new Promise((r) => setTimeout(r, 50));
      const now = performance.now();
      longestGap = Math.max(longestGap, now - tick - 50);
      tick = now;
      const t = video.currentTime;
      if (!ran && statusNow() === 'playing' && t > 0) {
        ran = true;
        last = t;
        lastMoved = now;
        ${o.during ?? ''}
      }
      if (ran) {
        if (t !== last) {
          if (now - lastMoved >= stillMs) standstills.push({ at: Math.round(last * 10) / 10, ms: Math.round(now - lastMoved) });
          last = t;
          lastMoved = now;
        }
        if (t > ${o.untilSeconds}) break;
      }
      if (now - started > ${o.limitMs}) {
        if (ran && now - lastMoved >= stillMs) standstills.push({ at: Math.round(last * 10) / 10, ms: Math.round(now - lastMoved) });
        break;
      }
    }
    const s = player.getState();
    const result = {
      status: statusNow(), error: s.error, currentTime: video.currentTime, standstills, splices, fragmentLoads,
      trace,
      repeatedLoads: Object.fromEntries(Object.entries(loads).filter(([, n]) => n > 1)),
      longestFrameGapMs: Math.round(longestGap), events: s.events.map(({ level, message, detail }) => ({ level, message, detail })),
      videoWidth: video.videoWidth, audioTracks: s.audioTracks, subtitleTracks: s.subtitleTracks,
      currentAudioTrack: s.currentAudioTrack, hlsAudioTrack: player.hlsRef.current?.audioTrack ?? null,
      inShell: '__VELMORA_BRIDGE__' in window,
    };
    if (bare) hls.destroy();
    player.destroy();
    video.remove();
    return result;`;
}

/** The longest standstill, 0 without one. */
export const worstStandstill = (r: ProbeResult): number => Math.max(0, ...r.standstills.map((s) => s.ms));

export interface OpenCloseResult {
  /** Rounds done, and those in which the stream played before it was closed. */
  rounds: number;
  played: number;
  /** The page's longest frame gap over the whole loop, and the longest close. */
  longestFrameGapMs: number;
  longestCloseMs: number;
  /** Frame gap per round (the first rounds' show a freeze where it happens). */
  gaps: number[];
}

/**
 * The body of an async page function: `rounds` times, opens a player on each URL in turn
 * (FROM in a URL becomes the time of opening), waits until `closeWhen` holds (page-side
 * source; `player`, `video`, `s` the state, `since` ms since opening, `crossed` true once
 * hls.js moved to another discontinuity) or `openMs` passed, and closes it the way the player
 * screen does (engine destroyed, element removed), while a ticker measures the page's gaps.
 */
export function openCloseLoop(urls: string[], o: { rounds: number; closeWhen: string; openMs: number }): string {
  return `
    while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
    const { StreamPlayer } = window.__velmoraTest.modules['ui/player/StreamPlayer.ts'];
    // The app warms the media pipeline once the guide shows: the first play's cost is not a close's.
    await window.__velmoraTest.modules['ui/player/warmup.ts'].warmMediaPipeline();
    const urls = ${JSON.stringify(urls)};
    let tick = performance.now(), roundGap = 0, longest = 0, longestClose = 0, played = 0;
    const gaps = [];
    const ticker = setInterval(() => {
      const now = performance.now();
      roundGap = Math.max(roundGap, now - tick - 20);
      tick = now;
    }, 20);
    for (let i = 0; i < ${o.rounds}; i++) {
      const video = document.createElement('video');
      video.muted = true;
      video.width = 640;
      video.height = 360;
      document.body.appendChild(video);
      const player = new StreamPlayer({ getVideo: () => video });
      const opened = performance.now();
      player.setUrl(urls[i % urls.length].replace('FROM', String(Date.now())));
      let crossed = false, cc = null;
      player.hlsRef.current?.on('hlsFragChanged', (_e, d) => {
        if (d.frag.type !== 'main') return;
        if (cc !== null && d.frag.cc !== cc) crossed = true;
        cc = d.frag.cc;
      });
      let wasPlaying = false;
      for (;;) {
        await new Promise((r) => setTimeout(r, 25));
        const s = player.getState();
        const since = performance.now() - opened;
        if (s.status === 'playing') wasPlaying = true;
        if ((${o.closeWhen}) || since > ${o.openMs}) break;
      }
      if (wasPlaying) played++;
      const closing = performance.now();
      player.destroy();
      video.remove();
      longestClose = Math.max(longestClose, performance.now() - closing);
      // Let the page run a moment between rounds, as a user would look at the guide.
      await new Promise((r) => setTimeout(r, 400));
      gaps.push(Math.round(roundGap));
      longest = Math.max(longest, roundGap);
      roundGap = 0;
    }
    clearInterval(ticker);
    return { rounds: ${o.rounds}, played, longestFrameGapMs: Math.round(longest), longestCloseMs: Math.round(longestClose), gaps };`;
}
