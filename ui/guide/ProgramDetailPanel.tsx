// The programme detail card: what a programme is, when it airs, and the watch, remind and
// follow actions for it.
import { useEffect, useRef, useState } from 'react';
import {
  addReminder,
  findFollow,
  followShow,
  hasReminder,
  isFollowing,
  reminderKey,
  remindAllAirings,
  removeReminder,
  unfollowShow,
} from '../alerts/reminders';
import { displayChannelName } from '../catalogue/channel';
import type { Channel } from '../catalogue/types';
import { airsAt, channelPrograms } from '../guide-data/programs';
import type { Program } from '../guide-data/types';
import { useGuideStore } from '../guide-state/store';
import { genreColor } from '../components/genreColors';
import { isToastKey, useBackdropClose } from '../components/modal';
import { usePanelFocus } from './panelFocus';
import { formatTimeRange, programProgress } from '../components/timeline';
import { FavoriteButton } from '../components/FavoriteButton';

export interface ProgramDetailPanelProps {
  program: Program;
  channel: Channel;
  now: number;
  onClose: () => void;
  onPlay?: () => void;
  isFavorite: boolean;
  onToggleFavorite: () => void;
  onChannelInfo?: () => void;
  onIndicatorsChanged?: () => void;
}

interface Marks {
  /** Which airing the marks were read for. */
  key: string;
  reminded: boolean;
  following: boolean;
}

function readMarks(program: Program, channel: Channel): Marks {
  return {
    key: `${channel.id}\n${program.startTime}\n${program.title}`,
    reminded: hasReminder(channel.id, program.startTime),
    following: isFollowing(program.title, channel.id),
  };
}

export function ProgramDetailPanel({
  program,
  channel,
  now,
  onClose,
  onPlay,
  isFavorite,
  onToggleFavorite,
  onChannelInfo,
  onIndicatorsChanged,
}: ProgramDetailPanelProps) {
  const cardRef = useRef<HTMLDivElement>(null);
  const watchRef = useRef<HTMLButtonElement>(null);
  usePanelFocus(cardRef, watchRef);

  // The marks are read when the panel opens and again whenever it shows another airing.
  let [marks, setMarks] = useState(() => readMarks(program, channel));
  const wanted = `${channel.id}\n${program.startTime}\n${program.title}`;
  if (marks.key !== wanted) {
    marks = readMarks(program, channel);
    setMarks(marks);
  }

  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || isToastKey(event)) return;
      event.preventDefault();
      event.stopPropagation();
      onCloseRef.current();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, []);

  const backdrop = useBackdropClose(onClose);
  const live = airsAt(program, now);
  const future = program.startTime > now;
  const color = genreColor(program.category || channel.group);
  const minutes = Math.round((program.endTime - program.startTime) / 60_000);

  // A change that storage refuses still holds for the run (the storage layer keeps it and
  // tells the user once), so the mark shows it as made.
  const toggleReminder = () => {
    if (marks.reminded) {
      removeReminder(reminderKey(channel.id, program.startTime));
      setMarks({ ...marks, reminded: false });
    } else {
      addReminder(program.title, channel.name, channel.id, program.startTime, program.endTime);
      setMarks({ ...marks, reminded: true });
    }
    onIndicatorsChanged?.();
  };

  const toggleFollow = () => {
    if (marks.following) {
      const follow = findFollow(program.title, channel.id);
      if (follow) unfollowShow(follow.id);
      const reminded = future ? hasReminder(channel.id, program.startTime) && marks.reminded : marks.reminded;
      setMarks({ ...marks, following: false, reminded });
    } else {
      followShow(program.title, channel.id, channel.name);
      const list = channelPrograms(useGuideStore.getState().programsByChannel, channel);
      const created = remindAllAirings(program.title, channel.id, channel.name, list);
      let reminded = marks.reminded;
      if (created > 0) {
        console.log(`[Follow] Immediately created ${created} reminders for "${program.title}"`);
        if (future && hasReminder(channel.id, program.startTime)) reminded = true;
      }
      setMarks({ ...marks, following: true, reminded });
    }
    onIndicatorsChanged?.();
  };

  return (
    <div className="epg-detail-overlay" {...backdrop}>
      <div
        ref={cardRef}
        className="epg-detail-panel"
        tabIndex={-1}
        style={{ borderTopColor: color }}
        onClick={(e) => e.stopPropagation()}
      >
        <button type="button" className="epg-detail-close" onClick={onClose}>
          ×
        </button>
        <div className="epg-detail-header">
          {live ? <span className="epg-live-badge">LIVE</span> : null}
          {program.category ? (
            <span className="epg-category-badge" style={{ background: color }}>
              {program.category}
            </span>
          ) : null}
        </div>
        <h2 className="epg-detail-title">{program.title}</h2>
        <div className="epg-detail-channel">
          {channel.number ? <span className="epg-detail-number">Ch. {channel.number}</span> : null}
          <span className="epg-detail-channel-name">{displayChannelName(channel.name)}</span>
          {onChannelInfo ? (
            <button type="button" className="epg-detail-info-btn" title="Channel info" onClick={onChannelInfo}>
              ℹ
            </button>
          ) : null}
          <FavoriteButton className="epg-detail-fav" on={isFavorite} onClick={onToggleFavorite} />
        </div>
        <div className="epg-detail-time">
          <span>{formatTimeRange(program.startTime, program.endTime)}</span>
          <span className="epg-detail-duration">{minutes} min</span>
        </div>
        {live ? (
          <div className="epg-detail-progress">
            <div className="epg-detail-progress-bar" style={{ width: `${programProgress(program, now)}%` }} />
          </div>
        ) : null}
        {program.description ? <p className="epg-detail-description">{program.description}</p> : null}
        <div className="epg-detail-actions">
          <button ref={watchRef} type="button" className="epg-detail-watch" disabled={!onPlay} onClick={onPlay}>
            {onPlay ? 'Watch Now' : 'No Stream Available'}
          </button>
          {future ? (
            <button
              type="button"
              className={marks.reminded ? 'epg-detail-remind active' : 'epg-detail-remind'}
              title={marks.reminded ? 'Cancel this reminder' : 'Get notified 5 minutes before this airing'}
              onClick={toggleReminder}
            >
              {marks.reminded ? '🔔 Reminder Set' : '🔕 Remind Me'}
            </button>
          ) : null}
          <button
            type="button"
            className={marks.following ? 'epg-detail-remind active' : 'epg-detail-remind'}
            title={
              marks.following ? 'Stop following this show' : 'Get notified whenever this show airs on this channel'
            }
            onClick={toggleFollow}
          >
            {marks.following ? '📺 Following' : '📺 Follow Show'}
          </button>
        </div>
      </div>
    </div>
  );
}

export default ProgramDetailPanel;
