// The app root's machinery: which screen shows, the connect road, onboarding completion,
// switch, add, cancel, remove, play and the start-up update check. The React component only
// draws the view this class publishes; every dependency comes in through `AppDeps`.
import type { Channel, ChannelLoadResult, GuideData } from '../catalogue/types';
import type { ProgramMap } from '../guide-data/types';
import { type Connection, connectionDisplayName } from '../platform/connections';
import { failureText } from '../platform/failure';

export type Screen = 'splash' | 'loading' | 'onboarding' | 'ready';

export interface NowPlaying {
  url: string;
  channelName: string;
  channelId: string;
}

export interface AppView {
  screen: Screen;
  isAddingConnection: boolean;
  epgStatus: string | null;
  nowPlaying: NowPlaying | null;
  infoChannel: Channel | null;
  /** Why the saved connection failed to connect (redacted); shown on the wizard's first step. */
  connectError: string | null;
  /** The other saved connections, offered beside the failure so the user can reach them. */
  otherConnections: SavedConnectionChoice[];
  /** The failed connection can be tried again (a connect failed, rather than none was usable). */
  canRetry: boolean;
  /** Raised each time the ready screen asks for the reminder checker; the component starts it after commit. */
  reminderStart: number;
}

export interface SavedConnectionChoice {
  id: string;
  name: string;
}

export interface UpdateFound {
  version: string;
}

export interface AppDeps {
  migrateLegacyConnection(): void;
  initTheme(): void;
  getActiveConnection(): Connection | null;
  setActiveConnectionId(id: string): void;
  saveConnection(connection: Connection): void;
  loadConnections(): Connection[];
  removeConnection(id: string): void;
  fetchChannels(connection: Connection): Promise<ChannelLoadResult>;
  loadCachedEPG(onProgress: undefined, connectionId: string): Promise<ProgramMap | null>;
  /** Points every per-connection store at the connection. */
  setConnectionScope(id: string | null): void;
  switchConnection(): void;
  setEPGData(data: GuideData): void;
  setShowWithGuideOnly(on: boolean): void;
  allChannels(): Channel[];
  stopReminderChecker(): void;
  addRecentlyWatched(channelId: string): void;
  refreshEPG(
    connection: Connection,
    hasCachedGuide: boolean,
    host: { generation(): number; signal(): AbortSignal; setEpgStatus(text: string | null): void },
  ): Promise<void>;
  /** Runs `run` once the frame drawn after this call is on screen. */
  afterNextPaint(run: () => void): void;
  checkForUpdate(): Promise<UpdateFound | null | undefined>;
  announceUpdate(version: string): void;
}

export const UPDATE_CHECK_DELAY_MS = 5_000;

/**
 * Shown on the wizard's first step when no stored connection can be opened at start (the active
 * one is of a type a newer build added, or names none) while others can: they are offered.
 */
export const NO_USABLE_ACTIVE_TEXT = 'The connection used last cannot be opened in this version of Velmora.';

/**
 * What the start-up does instead of connecting the stored active connection: chosen on the
 * recovery screen by a user whose stored state keeps failing.
 */
export type StartChoice = { kind: 'connect'; id: string } | { kind: 'wizard' };

export class AppController {
  private view: AppView = {
    screen: 'splash',
    isAddingConnection: false,
    epgStatus: null,
    nowPlaying: null,
    infoChannel: null,
    connectError: null,
    otherConnections: [],
    canRetry: false,
    reminderStart: 0,
  };
  private listeners = new Set<() => void>();
  private generation = 0;
  // Aborted when the generation is raised: a guide refresh of the generation before ends its
  // download and workers at once rather than running to its end beside the new one's.
  private generationEnd = new AbortController();
  private current: Connection | null = null;
  private failed: Connection | null = null;
  private booted = false;
  // Counts connections put in use (not stops): a connect whose own was replaced during its waits
  // leaves the store and the screen to the newer one.
  private connectionTurn = 0;
  // Set between stop and the next start: the recovery screen's new app shares the guide store,
  // so a connect of a stopped app that ends late must write nothing. Strict mode's remount
  // starts the same app again, and its one connect goes on.
  private stopped = false;
  private updateTimer: ReturnType<typeof setTimeout> | null = null;
  private updateChecked = false;

  constructor(private readonly deps: AppDeps) {}

  // --- the view, for useSyncExternalStore ---
  getView = (): AppView => this.view;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  private set(patch: Partial<AppView>): void {
    this.view = { ...this.view, ...patch };
    for (const l of this.listeners) l();
  }

  currentConnection(): Connection | null {
    return this.current;
  }
  connectionGeneration(): number {
    return this.generation;
  }
  /** What the guide refresh reads and writes. */
  readonly refreshHost = {
    generation: () => this.generation,
    signal: () => this.generationEnd.signal,
    setEpgStatus: (text: string | null) => this.set({ epgStatus: text }),
  };

  /**
   * The start-up work. Development's strict mode mounts twice: the migration and the first
   * connect run once, and only the update timer is armed again after the first unmount.
   */
  start(choice?: StartChoice): void {
    if (!this.updateChecked && this.updateTimer === null) {
      this.updateTimer = setTimeout(() => {
        this.updateTimer = null;
        this.updateChecked = true;
        void this.checkUpdate();
      }, UPDATE_CHECK_DELAY_MS);
    }
    this.stopped = false;
    if (this.booted) return;
    this.booted = true;
    try {
      this.deps.migrateLegacyConnection();
      this.deps.initTheme();
    } catch (failure) {
      console.warn('Start-up failed:', failure);
    }
    let active: Connection | null = null;
    try {
      if (choice?.kind === 'connect') active = this.deps.loadConnections().find((c) => c.id === choice.id) ?? null;
      else if (choice?.kind !== 'wizard') active = this.deps.getActiveConnection();
    } catch (failure) {
      console.warn('Reading the active connection failed:', failure);
    }
    if (active) void this.connect(active);
    else this.showWizard(choice?.kind !== 'wizard');
  }

  /**
   * Clears what `start` armed and ends the guide refresh; the component calls it when it
   * unmounts. The guide store outlives this app: after the recovery screen starts a new one, a
   * refresh of this one that finished late would merge its guide into the new connection's store.
   */
  stop(): void {
    if (this.updateTimer !== null) clearTimeout(this.updateTimer);
    this.updateTimer = null;
    this.endGeneration();
    this.stopped = true;
  }

  private endGeneration(): void {
    this.generation++;
    this.generationEnd.abort();
    this.generationEnd = new AbortController();
  }

  private async checkUpdate(): Promise<void> {
    try {
      const update = await this.deps.checkForUpdate();
      if (!update) return;
      console.log('[Updater] Update available: v' + update.version);
      this.deps.announceUpdate(update.version);
    } catch {
      // The update client has logged the failure; start-up treats it as no update.
    }
  }

  private scope(id: string): void {
    this.deps.setConnectionScope(id);
    this.deps.switchConnection();
  }

  /**
   * A new connection is in use: refreshes of the one before drop what they still have, and the
   * text one of them left on the status line goes at once (the new guide's own refresh, if it
   * has one, writes its texts there).
   */
  private nextGeneration(): void {
    this.endGeneration();
    this.connectionTurn++;
    if (this.view.epgStatus !== null) this.set({ epgStatus: null });
  }

  /** The connect road. Every step, from the first, is inside the failure handler. */
  async connect(connection: Connection): Promise<void> {
    this.nextGeneration();
    const turn = this.connectionTurn;
    const superseded = () => this.stopped || this.connectionTurn !== turn;
    // Marks on the page's timeline let the start-up benchmark split the road into its phases.
    performance.mark('velmora-connect');
    try {
      this.set({ screen: 'loading', nowPlaying: null, infoChannel: null, isAddingConnection: false });
      this.deps.stopReminderChecker();
      this.scope(connection.id);
      this.deps.setActiveConnectionId(connection.id);
      // The cache is read in workers beside the channel load, a playlist's download included:
      // the playlist is parsed on the page as its body arrives, so the two waits overlap. A
      // 500,000-entry playlist's connect took 3.3-3.6 s with the read begun once the body was
      // in and 2.5 s begun here; its download itself takes a little longer beside the read.
      const channelsLoad = this.deps.fetchChannels(connection);
      const cacheLoad = this.deps.loadCachedEPG(undefined, connection.id);
      // The channels' failure still decides first; a cache read then left unawaited must not
      // be reported as an unhandled rejection.
      cacheLoad.then(
        () => performance.mark('velmora-cache-read'),
        () => {},
      );
      const { data, activeConnection } = await channelsLoad;
      performance.mark('velmora-channels-loaded');
      const cached = await cacheLoad;
      if (superseded()) return;
      const guide: GuideData = cached ? { channels: data.channels, programs: cached } : data;
      this.deps.setEPGData(guide);
      performance.mark('velmora-guide-data-set');
      this.deps.saveConnection(activeConnection);
      this.current = activeConnection;
      this.failed = null;
      // A frame between the store's filter pass over every channel and the guide screen's first
      // render: one after the other in one task, they held the window still for both.
      await new Promise<void>((resolve) => this.deps.afterNextPaint(resolve));
      if (superseded()) return;
      this.set({
        screen: 'ready',
        connectError: null,
        otherConnections: [],
        canRetry: false,
        reminderStart: this.view.reminderStart + 1,
      });
      // The guide refresh starts once the guide screen is drawn: begun in this task, its
      // download and parse helpers took their start-up out of the first frame of the guide.
      // A later connect in between has its own refresh; this one is dropped.
      const generation = this.generation;
      this.deps.afterNextPaint(() => {
        if (this.generation === generation)
          void this.deps.refreshEPG(activeConnection, cached !== null, this.refreshHost);
      });
    } catch (failure) {
      const text = failureText(failure);
      console.warn('Connection failed:', text);
      if (superseded()) return;
      this.failed = connection;
      this.set({
        screen: 'onboarding',
        isAddingConnection: false,
        connectError: text,
        otherConnections: this.otherSavedConnections(connection.id),
        canRetry: true,
      });
    }
  }

  private otherSavedConnections(failedId: string | null): SavedConnectionChoice[] {
    try {
      return this.deps
        .loadConnections()
        .filter((c) => c.id !== failedId)
        .map((c) => ({ id: c.id, name: connectionDisplayName(c) }));
    } catch (failure) {
      console.warn('Reading the saved connections failed:', failureText(failure));
      return [];
    }
  }

  /**
   * The wizard when no stored connection is usable. A user back from a newer build whose active
   * connection this one cannot read still has the saved connections it can: with `offerSaved`
   * they are offered on its first step rather than only the first-run Welcome.
   */
  private showWizard(offerSaved: boolean): void {
    const others = offerSaved ? this.otherSavedConnections(null) : [];
    this.set({
      screen: 'onboarding',
      connectError: others.length > 0 ? NO_USABLE_ACTIVE_TEXT : null,
      otherConnections: others,
      canRetry: false,
    });
  }

  /** Tries the saved connection that failed again, from the wizard's first step. */
  retryConnect = (): void => {
    if (this.failed && this.view.screen === 'onboarding') void this.connect(this.failed);
  };

  completeOnboarding = (connection: Connection, data: GuideData): void => {
    this.nextGeneration();
    try {
      this.deps.saveConnection(connection);
      this.current = connection;
      this.failed = null;
      this.scope(connection.id);
      this.deps.setEPGData(data);
      // A player or information panel left open while adding belongs to another connection:
      // its channel ids (positional, such as "m3u-5") may name other channels here.
      this.set({
        screen: 'ready',
        isAddingConnection: false,
        connectError: null,
        otherConnections: [],
        canRetry: false,
        reminderStart: this.view.reminderStart + 1,
        nowPlaying: null,
        infoChannel: null,
      });
      if (data.programs.size > 0) this.deps.setShowWithGuideOnly(true);
    } catch (failure) {
      console.warn('Saving the new connection failed:', failureText(failure));
    }
  };

  switchAccount = (id: string): void => {
    const record = this.deps.loadConnections().find((c) => c.id === id);
    if (record) void this.connect(record);
  };

  addConnection = (): void => {
    this.set({
      isAddingConnection: true,
      screen: 'onboarding',
      connectError: null,
      otherConnections: [],
      canRetry: false,
    });
  };

  cancelAddConnection = (): void => {
    this.set({ isAddingConnection: false });
    const active = this.deps.getActiveConnection();
    if (active) void this.connect(active);
    else this.showWizard(true);
  };

  removeAccount = (id: string): void => {
    this.deps.removeConnection(id);
    const rest = this.deps.loadConnections();
    if (rest.length === 0) {
      // No connection is in use any more: the removed one's refresh ends, texts and all.
      this.nextGeneration();
      this.deps.stopReminderChecker();
      this.current = null;
      this.deps.setEPGData({ channels: [], programs: new Map() });
      // The removed account's stream URL carries its password: it must not come back
      // when the next wizard finishes.
      this.set({ screen: 'onboarding', isAddingConnection: false, nowPlaying: null, infoChannel: null });
      return;
    }
    if (this.current?.id === id) void this.connect(rest[0]);
  };

  play = (url: string, channelName: string, channelId: string): void => {
    // The player opens whether or not storage takes the recently-watched list.
    try {
      this.deps.addRecentlyWatched(channelId);
    } catch (failure) {
      console.warn('Saving the recently watched list failed:', failureText(failure));
    }
    // The same id with another stream is another channel (ids are only positions in a list).
    const playing = this.view.nowPlaying;
    if (playing?.channelId === channelId && playing.url === url) return;
    this.set({ nowPlaying: { url, channelName, channelId } });
  };

  closePlayer = (): void => {
    this.set({ nowPlaying: null });
  };

  showChannelInfo = (): void => {
    const playing = this.view.nowPlaying;
    if (!playing) return;
    const channel = this.deps.allChannels().find((c) => c.id === playing.channelId);
    if (channel) this.set({ infoChannel: channel });
  };

  closeChannelInfo = (): void => {
    this.set({ infoChannel: null });
  };
}
