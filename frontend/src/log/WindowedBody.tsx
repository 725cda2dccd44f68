// The table body that draws only the rows in sight (and a margin) between two spacer rows.
import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, type ReactNode, type RefObject } from 'react';
import type { QsoView } from '../types/log';

// Scrolling redraws this body alone, and of its rows only those that came into the window.
export function WindowedBody({
  rows,
  rowHeight,
  scrollRef,
  span,
  render,
}: {
  rows: QsoView[];
  rowHeight: number;
  scrollRef: RefObject<HTMLDivElement | null>;
  span: number;
  render: (row: QsoView) => ReactNode;
}) {
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowHeight,
    // The window is redrawn in React's own batch rather than synchronously inside the scroll
    // event, so new rows may come a frame after the scroll: the margin holds a few wheel notches
    // (100 pixels each) beyond the view each way.
    overscan: 10,
    useFlushSync: false,
  });
  useEffect(() => virtualizer.measure(), [rowHeight, virtualizer]);
  const items = virtualizer.getVirtualItems();
  const top = items.length ? items[0].start : 0;
  const bottom = items.length ? virtualizer.getTotalSize() - items[items.length - 1].end : 0;
  return (
    <tbody>
      {top > 0 && (
        <tr className="spacer" aria-hidden="true" style={{ height: top }}>
          <td colSpan={span} />
        </tr>
      )}
      {items.map((item) => rows[item.index] && render(rows[item.index]))}
      {bottom > 0 && (
        <tr className="spacer" aria-hidden="true" style={{ height: bottom }}>
          <td colSpan={span} />
        </tr>
      )}
    </tbody>
  );
}
