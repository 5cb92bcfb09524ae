// Zapping through the guide's filtered list: the neighbour of the playing channel, with
// wrap-round, and the guard every switch made from the player passes.
import type { Channel } from '../catalogue/types';

export type ZapDirection = 'up' | 'down';

/**
 * The channel that up or down lands on. `position` is the playing channel's index in `list`,
 * -1 when it is not there (then both directions land on the first entry).
 */
export function neighbourChannel(
  list: readonly Channel[],
  position: number,
  direction: ZapDirection,
): Channel | undefined {
  if (list.length === 0) return undefined;
  if (position < 0 || position >= list.length) return list[0];
  if (direction === 'up') return list[position === 0 ? list.length - 1 : position - 1];
  return list[position === list.length - 1 ? 0 : position + 1];
}

/** A switch needs a stream to play and another channel than the one playing. */
export function canSwitchTo(channel: Channel | undefined | null, playingId: string): channel is Channel {
  return !!channel && !!channel.streamUrl && channel.id !== playingId;
}
