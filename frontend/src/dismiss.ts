import { useEffect, useRef, type RefObject } from 'react';

// A drop-down closes on a press outside it, when the focus moves out of it, and on Escape;
// `how` tells the two apart, so that Escape can hand the focus back to the button that opened it.
export function useDismiss(open: boolean, root: RefObject<HTMLElement | null>, dismiss: (how: 'outside' | 'escape') => void) {
  const latest = useRef(dismiss);
  latest.current = dismiss;
  useEffect(() => {
    if (!open) return;
    const outside = (event: Event) => {
      if (root.current && event.target instanceof Node && !root.current.contains(event.target)) latest.current('outside');
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latest.current('escape');
    };
    document.addEventListener('pointerdown', outside);
    document.addEventListener('focusin', outside);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('pointerdown', outside);
      document.removeEventListener('focusin', outside);
      document.removeEventListener('keydown', escape);
    };
  }, [open, root]);
}
