// The guide screen as the grid's browser tests mount it: the real screen over the guide
// store with the toast host beside it, as the app root draws them, and the plays they ask for
// recorded instead of starting the player.
import { useCallback } from 'react';
import { ToastHost } from '../../../ui/alerts/ToastHost';
import { GuideScreen } from '../../../ui/guide/GuideScreen';

export interface HostEvents {
  /** Ids of the channels the screen asked to play, in order. */
  played: string[];
}

// The screen's account actions have no part in the grid's tests.
const NO_ACCOUNTS = { onSwitchAccount() {}, onAddConnection() {}, onRemoveConnection() {}, epgStatus: null };

export function GridHost({ events }: { events: HostEvents }) {
  const onPlay = useCallback(
    (_url: string, _name: string, channelId: string) => void events.played.push(channelId),
    [events],
  );
  return (
    <>
      <GuideScreen {...NO_ACCOUNTS} onPlay={onPlay} />
      <ToastHost onPlay={onPlay} />
    </>
  );
}
