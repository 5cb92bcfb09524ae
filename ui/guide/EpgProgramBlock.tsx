// One programme in a row: coloured by genre, at least 40 px wide, its title kept in view when
// the programme began left of the visible area.
import { memo } from 'react';
import type { Program } from '../guide-data/types';
import { genreColor } from '../components/genreColors';
import { MIN_PROGRAM_BLOCK_WIDTH } from '../components/timeline';

export interface EpgProgramBlockProps {
  program: Program;
  offsetPx: number;
  widthPx: number;
  isNowPlaying: boolean;
  isFocused: boolean;
  /** Called with the block's programme; the row passes one stable function for all its blocks. */
  onClick: (program: Program) => void;
  visibleLeftPx: number;
  channelGroup?: string;
  hasReminder: boolean;
  isFollowed: boolean;
}

/** How far the title is pushed right so that it starts at the left edge of the visible area. */
export function titleIndent(visibleLeftPx: number, offsetPx: number): number {
  return visibleLeftPx > offsetPx ? visibleLeftPx - offsetPx : 0;
}

function EpgProgramBlockInner({
  program,
  offsetPx,
  widthPx,
  isNowPlaying,
  isFocused,
  onClick,
  visibleLeftPx,
  channelGroup,
  hasReminder,
  isFollowed,
}: EpgProgramBlockProps) {
  const color = genreColor(program.category || channelGroup);
  const indent = titleIndent(visibleLeftPx, offsetPx);
  let className = 'epg-program-block';
  if (isNowPlaying) className += ' now-playing';
  if (isFocused) className += ' focused';
  return (
    <button
      type="button"
      className={className}
      title={program.title}
      style={{ left: offsetPx, width: Math.max(widthPx, MIN_PROGRAM_BLOCK_WIDTH), borderLeftColor: color }}
      onClick={() => onClick(program)}
    >
      <span className="epg-program-title" style={indent > 0 ? { marginLeft: indent } : undefined}>
        {hasReminder ? (
          <span className="epg-program-reminder">🔔</span>
        ) : isFollowed ? (
          <span className="epg-program-followed">📺</span>
        ) : null}
        {program.title}
      </span>
    </button>
  );
}

/**
 * Props compared by identity, except the visible left edge: it moves at every horizontal scroll
 * but changes the drawing only through the title indent, so a block whose indent stays the same
 * (every block that starts inside the view) is not drawn again.
 */
export function sameBlockProps(a: EpgProgramBlockProps, b: EpgProgramBlockProps): boolean {
  return (
    a.program === b.program &&
    a.offsetPx === b.offsetPx &&
    a.widthPx === b.widthPx &&
    a.isNowPlaying === b.isNowPlaying &&
    a.isFocused === b.isFocused &&
    a.onClick === b.onClick &&
    a.channelGroup === b.channelGroup &&
    a.hasReminder === b.hasReminder &&
    a.isFollowed === b.isFollowed &&
    titleIndent(a.visibleLeftPx, a.offsetPx) === titleIndent(b.visibleLeftPx, b.offsetPx)
  );
}

export const EpgProgramBlock = memo(EpgProgramBlockInner, sameBlockProps);
