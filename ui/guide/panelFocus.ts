// Focus handling shared by the guide's modal panels. While a panel is open the keyboard focus
// stays inside it: its Watch button takes the focus when it opens (the card itself when Watch is
// disabled), and the card is focusable, so a click on plain text inside it focuses the card
// instead of dropping the focus to the document body, where the guide's keys would act behind
// the panel. On close the focus goes back to where it was before the panel opened.
import { useEffect, useRef, type RefObject } from 'react';

export function usePanelFocus(
  cardRef: RefObject<HTMLElement | null>,
  firstRef: RefObject<HTMLButtonElement | null>,
): void {
  const before = useRef<Element | null>(null);
  useEffect(() => {
    before.current = document.activeElement;
    const first = firstRef.current;
    if (first && !first.disabled) first.focus();
    else cardRef.current?.focus();
    return () => {
      const card = cardRef.current;
      const active = document.activeElement;
      const focusWasOurs = !active || active === document.body || (card !== null && card.contains(active));
      const back = before.current;
      before.current = null;
      if (focusWasOurs && back instanceof HTMLElement && back.isConnected && back !== document.body) back.focus();
    };
  }, [cardRef, firstRef]);
}
