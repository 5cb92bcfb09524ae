// What the modals over the guide share: the backdrop closes a modal only on a click of its own,
// and a key pressed on a toast belongs to that toast.
import { useRef, type MouseEvent } from 'react';

export interface BackdropHandlers {
  onMouseDown(event: MouseEvent): void;
  onMouseUp(event: MouseEvent): void;
  onClick(event: MouseEvent): void;
}

/**
 * Handlers for a modal's backdrop that close it on a click of the backdrop itself, but not on
 * the click that ends a press begun inside the card and released over the backdrop (selecting a
 * description, say) or the other way round: a click goes to the element that holds both ends.
 */
export function useBackdropClose(onClose: () => void): BackdropHandlers {
  const pressInCard = useRef(false);
  return {
    onMouseDown: (event) => {
      pressInCard.current = event.target !== event.currentTarget;
    },
    onMouseUp: (event) => {
      if (event.target !== event.currentTarget) pressInCard.current = true;
    },
    onClick: (event) => {
      const own = event.target === event.currentTarget && !pressInCard.current;
      pressInCard.current = false;
      if (own) onClose();
    },
  };
}

/** The key was pressed on a toast: a modal underneath leaves it to the toast (Escape dismisses that toast only). */
export function isToastKey(event: KeyboardEvent): boolean {
  return event.target instanceof Element && event.target.closest('.toast-notification') !== null;
}
