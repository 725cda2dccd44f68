import { useLayoutEffect, type RefObject } from 'react';

// The height of a box that is laid out as a box of its own size (contain: strict), set from what
// it holds: the bottom of its last child and its own padding and border. Its children are
// watched, so a child that grows or shrinks (more fields shown, a contact held back) gives the
// box its new height before that frame is drawn. `shape` changes when children come or go.
//
// The entry form is such a box: laid out with the row beside it, every value filled into one of
// its fields had the web view lay the whole grid out again and draw the whole form for it (some
// 314 000 pixels for a locator filled in from the station's history).
export function useContainedHeight(ref: RefObject<HTMLElement | null>, shape: unknown) {
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box || typeof ResizeObserver === 'undefined') return;
    // Read only in the watcher's call, after the page's own layout.
    const fit = () => {
      const style = getComputedStyle(box);
      const top = box.getBoundingClientRect().top;
      const last = box.lastElementChild;
      const bottom = last ? last.getBoundingClientRect().bottom + parseFloat(getComputedStyle(last).marginBottom || '0') : top;
      const height = `${Math.ceil(bottom - top + parseFloat(style.paddingBottom || '0') + parseFloat(style.borderBottomWidth || '0'))}px`;
      if (box.style.height !== height) box.style.height = height;
    };
    const watcher = new ResizeObserver(fit);
    for (const child of Array.from(box.children)) watcher.observe(child);
    return () => watcher.disconnect();
  }, [ref, shape]);
}
