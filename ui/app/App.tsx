// The top of the application: which of the four screens fills the window. The connect road and
// the connection operations live in AppController; this component draws its view and owns the
// effects that must follow a commit (start-up, the reminder checker, the guide refresh timer).
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { startReminderChecker } from '../alerts/reminders';
import { ToastHost } from '../alerts/ToastHost';
import type { Channel } from '../catalogue/types';
import { useGuideStore } from '../guide-state/store';
import { ChannelInfoPanel } from '../guide/ChannelInfoPanel';
import { GuideScreen } from '../guide/GuideScreen';
import { PlayerOverlay } from '../player-screen/PlayerOverlay';
import { warmMediaPipelineWhenIdle } from '../player/warmup';
import { AppController, type StartChoice } from './appController';
import { defaultAppDeps } from './appDeps';
import { emitDocumentEvent } from '../platform/events';
import { isDesktopShell } from '../platform/shell/invoke';
import { OnboardingWizard } from './OnboardingWizard';
import { useEPGRefreshTimer } from './refresh';

export function SplashScreen() {
  return (
    <div className="splash-screen">
      <img src="/velmora-icon.png" alt="Velmora" width={64} height={64} />
    </div>
  );
}

export interface AppProps {
  /** Tests hand in a controller with their own dependencies. */
  controller?: AppController;
  /** Instead of the stored active connection (the recovery screen's choice). */
  start?: StartChoice;
}

export function App({ controller: given, start }: AppProps = {}) {
  const [controller] = useState(() => given ?? new AppController(defaultAppDeps()));
  const view = useSyncExternalStore(controller.subscribe, controller.getView);
  const favorites = useGuideStore((s) => s.favorites);
  const toggleFavorite = useGuideStore((s) => s.toggleFavorite);
  useGuideStore((s) => s.allChannels);
  const programsByChannel = useGuideStore((s) => s.programsByChannel);

  useEffect(() => {
    controller.start(start);
    return () => controller.stop();
    // The choice is read at the first start only.
  }, [controller]);

  // Runs after the ready screen has committed, so the toast host has registered its sink
  // before the checker's first pass raises the reminders that are due now.
  useEffect(() => {
    if (view.reminderStart > 0 && view.screen === 'ready') startReminderChecker();
    // Only a new request starts the checker, not each change of the screen.
  }, [view.reminderStart]);

  const ready = view.screen === 'ready';
  useEPGRefreshTimer(ready, controller.currentConnection(), controller.refreshHost);
  // The shell's first media pipeline is slow to open: pay for it while the guide is read
  // (a channel started first pays it itself).
  const playerOpen = view.nowPlaying !== null;
  useEffect(
    () => (ready && !playerOpen && isDesktopShell() ? warmMediaPipelineWhenIdle() : undefined),
    [ready, playerOpen],
  );

  const openSettings = useCallback((tab: string) => emitDocumentEvent('velmora-open-settings', { tab }), []);
  const onSwitchChannel = useCallback(
    (channel: Channel) => {
      if (channel.streamUrl) controller.play(channel.streamUrl, channel.name, channel.id);
    },
    [controller],
  );

  const closeChannelInfo = useCallback(() => {
    controller.closeChannelInfo();
    requestAnimationFrame(() => document.querySelector<HTMLElement>('.player-overlay')?.focus());
  }, [controller]);

  if (view.screen === 'splash' || view.screen === 'loading') return <SplashScreen />;
  if (view.screen === 'onboarding') {
    return (
      <OnboardingWizard
        key={view.isAddingConnection ? 'add' : 'first-run'}
        onComplete={controller.completeOnboarding}
        isAddingConnection={view.isAddingConnection}
        onCancel={view.isAddingConnection ? controller.cancelAddConnection : undefined}
        connectError={view.connectError}
        onRetryConnect={view.canRetry ? controller.retryConnect : undefined}
        otherConnections={view.otherConnections}
        onSwitchConnection={controller.switchAccount}
      />
    );
  }

  const playing = view.nowPlaying;
  const info = view.infoChannel;
  return (
    <>
      <GuideScreen
        onSwitchAccount={controller.switchAccount}
        onAddConnection={controller.addConnection}
        onRemoveConnection={controller.removeAccount}
        epgStatus={view.epgStatus}
        onPlay={controller.play}
      />
      {playing && (
        <PlayerOverlay
          url={playing.url}
          channelName={playing.channelName}
          channelId={playing.channelId}
          onClose={controller.closePlayer}
          onSwitchChannel={onSwitchChannel}
          isFavorite={favorites.has(playing.channelId)}
          onToggleFavorite={() => toggleFavorite(playing.channelId)}
          onChannelInfo={controller.showChannelInfo}
        />
      )}
      {info && (
        <ChannelInfoPanel
          channel={info}
          programsByChannel={programsByChannel}
          now={Date.now()}
          isFavorite={favorites.has(info.id)}
          onToggleFavorite={() => toggleFavorite(info.id)}
          onClose={closeChannelInfo}
          onPlay={
            info.streamUrl
              ? () => {
                  controller.play(info.streamUrl, info.name, info.id);
                  controller.closeChannelInfo();
                }
              : undefined
          }
        />
      )}
      <ToastHost onPlay={controller.play} onOpenSettings={openSettings} />
    </>
  );
}
