// Page-side source that plays a stream with the engine and watches the picture: it samples
// the decoded-frame count every 50 ms and records every standstill (a time in which no new
// frame was decoded once playback had started; the play position can run on under a still
// picture, as GStreamer's clock follows the sound), the page's longest frame gap and the
// player's events. The same source runs in the real shell's test page and, served over HTTP, in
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
  /** The standstills of the picture (no frame decoded) after the first frame, in order. */
  standstills: Standstill[];
  /** Those of the play position, for comparison. */
  positionStandstills: Standstill[];
  /** Frames decoded over the play. */
  frames: number;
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
  /** A picture still for this long counts as a standstill (ms; Chromium headless counts its frames 4 times a second). */
  stillMs?: number;
  /** Page-side statements run once playing (`player`, `video` and `hls` in scope). */
  during?: string;
  /** Page-side statements run as soon as the stream is set (the same names, and `trace`). */
  setup?: string;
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
    const trace = [];
    if (hls) { ${o.setup ?? ''} }
    const statusNow = () => (bare ? (video.paused ? 'paused' : 'playing') : player.getState().status);
    const splices = [];
    const loads = {};
    let fragmentLoads = 0;
    const r3 = (v) => Math.round(v * 1000) / 1000;
    const spans = (ranges) => ranges ? Array.from({ length: ranges.length }, (_, i) => r3(ranges.start(i)) + '-' + r3(ranges.end(i))).join(',') : '';
    // The engine makes a new hls.js instance at each new load: each one is followed.
    let cc = null;
    const watchHls = (hls) => {
      if (${o.trace ? 'true' : 'false'}) {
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
      hls.on('hlsFragLoading', (_e, d) => {
        if (d.frag.type !== 'main') return;
        fragmentLoads++;
        loads[d.frag.sn] = (loads[d.frag.sn] ?? 0) + 1;
      });
      hls.on('hlsFragChanged', (_e, d) => {
        if (d.frag.type === 'main' && cc !== null && d.frag.cc !== cc) splices.push(Math.round(d.frag.start * 10) / 10);
        if (d.frag.type === 'main') cc = d.frag.cc;
      });
    };
    if (hls) watchHls(hls);
    const stillMs = ${o.stillMs ?? 400};
    const standstills = [], positionStandstills = [];
    // (An element without the count falls back on the position.)
    const decoded = () => video.getVideoPlaybackQuality?.().totalVideoFrames ?? video.currentTime;
    let lastFrames = -1, framesMoved = performance.now();
    let last = -1, lastMoved = performance.now(), tick = performance.now(), longestGap = 0, ran = false;
    const started = performance.now();
    for (;;) {
      await new Promise((r) => setTimeout(r, 50));
      if (!bare && player.hlsRef.current && player.hlsRef.current !== hls) {
        hls = player.hlsRef.current;
        watchHls(hls);
      }
      const now = performance.now();
      longestGap = Math.max(longestGap, now - tick - 50);
      tick = now;
      const t = video.currentTime;
      const f = decoded();
      if (!ran && statusNow() === 'playing' && t > 0) {
        ran = true;
        last = t;
        lastMoved = now;
        lastFrames = f;
        framesMoved = now;
        ${o.during ?? ''}
      }
      if (ran) {
        if (t !== last) {
          if (now - lastMoved >= stillMs) positionStandstills.push({ at: Math.round(last * 10) / 10, ms: Math.round(now - lastMoved) });
          last = t;
          lastMoved = now;
        }
        if (f !== lastFrames) {
          if (now - framesMoved >= stillMs) standstills.push({ at: Math.round(t * 10) / 10, ms: Math.round(now - framesMoved) });
          lastFrames = f;
          framesMoved = now;
        }
        if (t > ${o.untilSeconds}) {
          if (now - framesMoved >= stillMs) standstills.push({ at: Math.round(t * 10) / 10, ms: Math.round(now - framesMoved) });
          break;
        }
      }
      if (now - started > ${o.limitMs}) {
        if (ran && now - lastMoved >= stillMs) positionStandstills.push({ at: Math.round(last * 10) / 10, ms: Math.round(now - lastMoved) });
        if (ran && now - framesMoved >= stillMs) standstills.push({ at: Math.round(t * 10) / 10, ms: Math.round(now - framesMoved) });
        break;
      }
    }
    const s = player.getState();
    const result = {
      status: statusNow(), error: s.error, currentTime: video.currentTime, standstills, positionStandstills,
      frames: video.getVideoPlaybackQuality?.().totalVideoFrames ?? -1, splices, fragmentLoads,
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
  /** Rounds closed while a source buffer was still taking in an append. */
  closedAppending: number;
  /** Rounds closed after the player had rebuilt itself at least once. */
  closedAfterRebuild: number;
  /** The page's longest frame gap over the whole loop, and the longest close. */
  longestFrameGapMs: number;
  longestCloseMs: number;
  /** Frame gap per round (the first rounds' show a freeze where it happens). */
  gaps: number[];
  /** Zaps made (new URL on the same element), and the rounds whose zap came in an append. */
  zaps: number;
  zappedAppending: number;
  /** Rounds after whose close a request was still open at the fixture (round: open requests). */
  openAfterClose: Record<string, number>;
}

export interface OpenCloseOptions {
  rounds: number;
  /**
   * Page-side condition for the close (`player`, `video`, `s` the state, `i` the round, `since`
   * ms since opening, `crossed` true once hls.js moved to another discontinuity, `rebuilt` true
   * once the player rebuilt itself); `openMs` closes anyway.
   */
  closeWhen: string;
  openMs: number;
  /**
   * Once `closeWhen` holds: close at once ('now', default), right after hls.js's next append
   * to a source buffer while that append is still under way ('append'), when an append has
   * just finished ('appended'), or right after its next segment request went out ('request').
   */
  at?: 'now' | 'append' | 'appended' | 'request';
  /** The page's thread kept busy this long (ms) right before the close, in the same task. */
  busyMs?: number;
  /**
   * 'engine-first' (default): the engine is destroyed, then the element removed. 'element-first':
   * the element leaves the document first, as when React unmounts the player screen (its DOM
   * goes in the commit, the hook's clean-up runs after it).
   */
  order?: 'engine-first' | 'element-first';
  /** StreamPlayer options laid over the defaults (JSON: timings, hlsConfig). */
  engine?: Record<string, unknown>;
  /**
   * Prints each media call (source buffers, media source, element, hls.js) with its start and
   * its return, and a heartbeat every 500 ms, through the console: a call that never returns
   * is the last line before the silence (test shell only).
   */
  trace?: boolean;
  /** A heartbeat through the test shell every 500 ms, for a watch of the page from outside. */
  heartbeat?: boolean;
  /**
   * The moment zaps instead of closing: a new URL on the same engine and element (these, round
   * by round), as the channel keys do; the round is closed once the new stream plays (or 5 s on).
   */
  zapTo?: string[];
  /** A held key: from the moment, a zap every this many ms (through `zapTo`) for `zapForMs`. */
  zapEveryMs?: number;
  zapForMs?: number;
  /**
   * The fixture's request count (iptv-server's /open-requests), asked after each close: a
   * request still open there is one the close left behind.
   */
  openRequestsUrl?: string;
}

/** The console lines of a traced loop: the heartbeat, and each call's entry and return. */
export const TRACE_MARK = 'TD ';
export const HEARTBEAT_MARK = 'TD-HB';

/**
 * The body of an async page function: `rounds` times, opens a player on each URL in turn
 * (FROM in a URL becomes the time of opening), waits until `closeWhen` holds or `openMs`
 * passed, and closes it the way the player screen does (engine destroyed, element removed),
 * while a ticker measures the page's gaps.
 */
export function openCloseLoop(urls: string[], o: OpenCloseOptions): string {
  return `
    while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
    const { StreamPlayer } = window.__velmoraTest.modules['ui/player/StreamPlayer.ts'];
    const trace = ${o.trace === true};
    // Only the close is traced: a trace of the whole play changes its timing too much.
    let tracing = false;
    const stamp = () => Math.round(performance.now());
    // The test shell prints these at once (the page's console would reach stdout only when its
    // process ends, and a process ended by the watch never writes it).
    const { invoke } = window.__velmoraTest.modules['ui/platform/shell/invoke.ts'];
    const say = (text) => void invoke('plugin:shelltest|log', { text }).catch(() => {});
    const wrap = (proto, name, label) => {
      const original = proto?.[name];
      if (typeof original !== 'function' || original.__traced) return;
      const traced = function (...args) {
        if (!tracing || !label(this)) return original.apply(this, args);
        const what = label(this) + '.' + name;
        const t0 = performance.now();
        say('${TRACE_MARK}' + stamp() + ' > ' + what);
        try {
          return original.apply(this, args);
        } finally {
          say('${TRACE_MARK}' + stamp() + ' < ' + what + ' ' + Math.round(performance.now() - t0) + 'ms');
        }
      };
      traced.__traced = true;
      proto[name] = traced;
    };
    // Every source buffer hls.js appends to, for "still appending at the close".
    let buffers = new Set();
    let onAppend = null;
    const append = SourceBuffer.prototype.appendBuffer;
    let onAppended = null;
    SourceBuffer.prototype.appendBuffer = function (data) {
      if (!buffers.has(this)) this.addEventListener('updateend', () => onAppended?.());
      buffers.add(this);
      const r = append.call(this, data);
      onAppend?.();
      return r;
    };
    const sb = () => 'SourceBuffer';
    for (const name of ['appendBuffer', 'abort', 'remove', 'changeType']) wrap(SourceBuffer.prototype, name, sb);
    for (const name of ['endOfStream', 'removeSourceBuffer', 'addSourceBuffer'])
      wrap(MediaSource.prototype, name, (ms) => ms.constructor.name);
    for (const name of ['load', 'pause', 'play']) wrap(HTMLMediaElement.prototype, name, () => 'video');
    // Seeks (hls.js's start position, its nudges over holes) flush the pipeline from the page's thread.
    const seek = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    const seeks = { currentTime(v) { seek.set.call(this, v); } };
    wrap(seeks, 'currentTime', () => 'video');
    Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', { ...seek, set(v) { seeks.currentTime.call(this, v); } });
    wrap(Element.prototype, 'removeAttribute', (el) => el instanceof HTMLMediaElement && 'video');
    wrap(Element.prototype, 'remove', (el) => el instanceof HTMLMediaElement && 'video');
    wrap(URL, 'revokeObjectURL', () => 'URL');
    const loader = window.__velmoraTest.modules['ui/player/NativeHttpLoader.ts'].NativeHttpLoader.prototype;
    for (const name of ['load', 'abort', 'destroy']) wrap(loader, name, (l) => 'loader(' + (l.context?.url ?? '').split('/').pop() + ')');
    const tracedHls = (hls) => {
      const proto = hls && Object.getPrototypeOf(hls);
      for (const name of ['destroy', 'stopLoad', 'startLoad', 'detachMedia', 'attachMedia', 'recoverMediaError', 'loadSource'])
        wrap(proto, name, () => 'hls');
    };
    // The app warms the media pipeline once the guide shows: the first play's cost is not a close's.
    await window.__velmoraTest.modules['ui/player/warmup.ts'].warmMediaPipeline();
    const urls = ${JSON.stringify(urls)};
    let tick = performance.now(), roundGap = 0, longest = 0, longestClose = 0, played = 0, lastBeat = 0;
    let closedAppending = 0, closedAfterRebuild = 0, zaps = 0, zappedAppending = 0;
    const gaps = [];
    const openAfterClose = {};
    const zapTo = ${JSON.stringify(o.zapTo ?? [])};
    const openRequestsUrl = ${JSON.stringify(o.openRequestsUrl ?? '')};
    const { shellFetch } = window.__velmoraTest.modules['ui/platform/http.ts'];
    const ticker = setInterval(() => {
      const now = performance.now();
      roundGap = Math.max(roundGap, now - tick - 20);
      tick = now;
      if (${o.heartbeat === true} && now - lastBeat >= 500) {
        lastBeat = now;
        say('${HEARTBEAT_MARK} ' + stamp());
      }
    }, 20);
    for (let i = 0; i < ${o.rounds}; i++) {
      const video = document.createElement('video');
      video.muted = true;
      video.width = 640;
      video.height = 360;
      document.body.appendChild(video);
      const player = new StreamPlayer({ ...${JSON.stringify(o.engine ?? {})}, getVideo: () => video });
      const opened = performance.now();
      buffers = new Set();
      if (trace) say('${TRACE_MARK}' + stamp() + ' round ' + i);
      player.setUrl(urls[i % urls.length].replace('FROM', String(Date.now())));
      let crossed = false, cc = null, close = null, armed = false, hls = null;
      const closing = new Promise((r) => (close = r));
      // The engine makes a new hls.js instance at each rebuild: each one is watched.
      const follow = () => {
        const now = player.hlsRef.current;
        if (!now || now === hls) return;
        hls = now;
        tracedHls(hls);
        hls.on('hlsFragChanged', (_e, d) => {
          if (d.frag.type !== 'main') return;
          if (cc !== null && d.frag.cc !== cc) crossed = true;
          cc = d.frag.cc;
        });
        hls.on('hlsFragLoading', () => {
          if (armed && ${JSON.stringify(o.at ?? 'now')} === 'request') queueMicrotask(close);
        });
      };
      follow();
      onAppend = () => {
        if (armed && ${JSON.stringify(o.at ?? 'now')} === 'append') close();
      };
      onAppended = () => {
        if (armed && ${JSON.stringify(o.at ?? 'now')} === 'appended') close();
      };
      let wasPlaying = false, done = false;
      void (async () => {
        while (!done) {
          await new Promise((r) => setTimeout(r, 25));
          follow();
          const s = player.getState();
          const since = performance.now() - opened;
          const rebuilt = player.rebuildCount > 0;
          if (s.status === 'playing') wasPlaying = true;
          if (since > ${o.openMs}) return close();
          if (!armed && (${o.closeWhen})) {
            armed = true;
            if (${JSON.stringify(o.at ?? 'now')} === 'now') return close();
          }
        }
      })();
      await closing;
      const appending = () => [...buffers].some((b) => { try { return b.updating; } catch { return false; } });
      if (zapTo.length) {
        // The zap, in the moment's task; a held key repeats it at its rate.
        if (appending()) zappedAppending++;
        tracing = trace;
        if (trace) say('${TRACE_MARK}' + stamp() + ' zap round ' + i + ' at ' + video.currentTime.toFixed(2));
        let k = 0;
        const zap = () => {
          player.setUrl(zapTo[(i + k++) % zapTo.length].replace('FROM', String(Date.now())));
          zaps++;
        };
        zap();
        for (const until = performance.now() + ${o.zapForMs ?? 0}; performance.now() < until; ) {
          await new Promise((r) => setTimeout(r, ${o.zapEveryMs ?? 33}));
          zap();
        }
        const zapped = performance.now();
        for (let seen = player.getState().status; seen !== 'playing' && performance.now() - zapped < 5000; seen = player.getState().status)
          await new Promise((r) => setTimeout(r, 25));
        tracing = false;
        follow();
      }
      done = true;
      onAppend = onAppended = null;
      armed = false;
      if (wasPlaying) played++;
      if (appending()) closedAppending++;
      if (player.rebuildCount > 0) closedAfterRebuild++;
      if (trace) say('${TRACE_MARK}' + stamp() + ' close round ' + i + ' ' + player.getState().status + ' at ' + video.currentTime.toFixed(2) + ' readyState ' + video.readyState);
      tracing = trace;
      // The page busy with other work in the same task first (the guide drawn again on the way back).
      for (const until = performance.now() + ${o.busyMs ?? 0}; performance.now() < until; );
      const closingAt = performance.now();
      if (${JSON.stringify(o.order ?? 'engine-first')} === 'element-first') {
        video.remove();
        player.destroy();
      } else {
        player.destroy();
        video.remove();
      }
      longestClose = Math.max(longestClose, performance.now() - closingAt);
      tracing = false;
      if (trace) say('${TRACE_MARK}' + stamp() + ' closed round ' + i);
      // Let the page run a moment between rounds, as a user would look at the guide.
      await new Promise((r) => setTimeout(r, 400));
      if (openRequestsUrl) {
        // The shell cancels what the close withdrew; its connection closes a moment later.
        let open = 0;
        for (const until = performance.now() + 2000; ; await new Promise((r) => setTimeout(r, 100))) {
          open = (await (await shellFetch(openRequestsUrl)).json()).open;
          if (open === 0 || performance.now() > until) break;
        }
        if (open) openAfterClose[i] = open;
      }
      gaps.push(Math.round(roundGap));
      longest = Math.max(longest, roundGap);
      roundGap = 0;
    }
    clearInterval(ticker);
    SourceBuffer.prototype.appendBuffer = append;
    return { rounds: ${o.rounds}, played, closedAppending, closedAfterRebuild, longestFrameGapMs: Math.round(longest), longestCloseMs: Math.round(longestClose), gaps, zaps, zappedAppending, openAfterClose };`;
}
