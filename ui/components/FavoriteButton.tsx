// The star that adds a channel to the favourites or takes it out, wherever a channel shows.
import type { MouseEvent } from 'react';

export function FavoriteButton({
  className,
  on,
  onClick,
}: {
  className: string;
  on: boolean;
  onClick(e: MouseEvent<HTMLButtonElement>): void;
}) {
  return (
    <button
      type="button"
      className={on ? className + ' active' : className}
      title={on ? 'Remove from favorites' : 'Add to favorites'}
      onClick={onClick}
    >
      {on ? '★' : '☆'}
    </button>
  );
}
