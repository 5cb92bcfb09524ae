// Watch from a toast or a bell entry: the channel is looked up by id in the guide store's
// full channel list, so a filter that hides it does not stop the user watching it.
import { useGuideStore } from '../guide-state/store';

export type PlayHandler = (streamUrl: string, channelName: string, channelId: string) => void;

/**
 * Plays the channel with this id when it has a stream URL and returns true; otherwise writes
 * the console warning under `tag` ("[Toast]", "[NotificationBell]") and returns false.
 */
export function watchChannel(channelId: string, onPlay: PlayHandler, tag: string): boolean {
  const channels = useGuideStore.getState().allChannels;
  const channel = channels.find((c) => c.id === channelId);
  if (channel && channel.streamUrl) {
    onPlay(channel.streamUrl, channel.name, channel.id);
    return true;
  }
  console.warn(
    `${tag} Watch failed: channelId="${channelId}", found=${channel !== undefined}, hasUrl=${Boolean(channel?.streamUrl)}, totalChannels=${channels.length}`,
  );
  return false;
}
