// The sticky channel column: one cell per virtual row with favourite star, logo, name,
// group and quality tags. Cells are memoised, so a vertical scroll draws only new ones.
import { memo, type MouseEvent } from 'react';
import { displayChannelName, displayGroupName, parseChannelName } from '../catalogue/channel';
import type { Channel } from '../catalogue/types';
import { channelTagClass } from './channelTags';
import { uniqueKeys } from '../components/uniqueKeys';
import type { GridVirtualRow } from './gridTypes';
import { LazyImage } from '../components/LazyImage';
import { CHANNEL_COLUMN_WIDTH, TIME_HEADER_HEIGHT } from '../components/timeline';
import { FavoriteButton } from '../components/FavoriteButton';

export interface EpgChannelListProps {
  channels: readonly Channel[];
  virtualRows: readonly GridVirtualRow[];
  totalHeight: number;
  focusedChannelIndex: number;
  favorites: ReadonlySet<string>;
  onToggleFavorite: (channelId: string) => void;
  onChannelClick: (channel: Channel) => void;
}

interface EpgChannelItemProps {
  channel: Channel;
  start: number;
  size: number;
  focused: boolean;
  favorite: boolean;
  onToggleFavorite: (channelId: string) => void;
  onChannelClick: (channel: Channel) => void;
}

const EpgChannelItem = memo(function EpgChannelItem({
  channel,
  start,
  size,
  focused,
  favorite,
  onToggleFavorite,
  onChannelClick,
}: EpgChannelItemProps) {
  const { tags } = parseChannelName(channel.name);
  const toggle = (event: MouseEvent) => {
    event.stopPropagation();
    onToggleFavorite(channel.id);
  };
  return (
    <div
      className={focused ? 'epg-channel-item focused' : 'epg-channel-item'}
      role="button"
      tabIndex={-1}
      style={{ top: start, height: size, width: CHANNEL_COLUMN_WIDTH }}
      onClick={() => onChannelClick(channel)}
    >
      <FavoriteButton className="epg-channel-fav" on={favorite} onClick={toggle} />
      <LazyImage src={channel.logo} className="epg-channel-logo" />
      <div className="epg-channel-info">
        <div className="epg-channel-name">{displayChannelName(channel.name)}</div>
        <div className="epg-channel-meta">
          {channel.group ? <span className="epg-channel-group">{displayGroupName(channel.group)}</span> : null}
          {tags.length > 0 ? (
            <span className="epg-channel-tags">
              {tags.map((tag, i) => (
                <span key={`${tag}:${i}`} className={`channel-tag-inline ${channelTagClass(tag)}`}>
                  {tag}
                </span>
              ))}
            </span>
          ) : null}
        </div>
      </div>
    </div>
  );
});

function EpgChannelListInner({
  channels,
  virtualRows,
  totalHeight,
  focusedChannelIndex,
  favorites,
  onToggleFavorite,
  onChannelClick,
}: EpgChannelListProps) {
  const rows = virtualRows.filter((row) => channels[row.index] !== undefined);
  const keys = uniqueKeys(rows.map((row) => channels[row.index].id));
  return (
    <div className="epg-channel-list">
      <div className="epg-channel-layer" style={{ top: -TIME_HEADER_HEIGHT, height: totalHeight + TIME_HEADER_HEIGHT }}>
        {rows.map((row, i) => {
          const channel = channels[row.index];
          return (
            <EpgChannelItem
              key={keys[i]}
              channel={channel}
              start={row.start}
              size={row.size}
              focused={row.index === focusedChannelIndex}
              favorite={favorites.has(channel.id)}
              onToggleFavorite={onToggleFavorite}
              onChannelClick={onChannelClick}
            />
          );
        })}
      </div>
    </div>
  );
}

export const EpgChannelList = memo(EpgChannelListInner);
