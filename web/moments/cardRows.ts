// The sidebar draws only the rows of cards near its visible part: with thousands of moments,
// the cards far above and below would cost every frame (their layout, paint and visibility
// checks) and the first listing its time, while nobody sees them.
import { useLayoutEffect, useState, type RefObject } from 'react';

/** A card's height and the gap under it. */
export const ROW_HEIGHT = 234 + 8;
/** Rows drawn beyond each edge of the visible part, so a scroll seldom shows an empty row. */
export const SPARE_ROWS = 3;
export const COLUMNS = 2;

export interface RowRange {
  first: number;
  /** One past the last row drawn. */
  end: number;
}

/**
 * The rows to draw for a scroll position and visible height, counted from the grid's top
 * (`offset` is how far the grid starts below the scrolled content's top). A height of 0 (not
 * laid out, or not measurable) draws every row.
 */
export function rowsInView(rows: number, scrollTop: number, height: number, offset = 0): RowRange {
  if (height <= 0) return { first: 0, end: rows };
  const top = scrollTop - offset;
  const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - SPARE_ROWS);
  const end = Math.min(rows, Math.ceil((top + height) / ROW_HEIGHT) + SPARE_ROWS);
  return { first: Math.min(first, end), end };
}

/** The rows of `rows` in view of the scrolling element, followed as it scrolls and resizes. */
export function useRowsInView(
  scroller: RefObject<HTMLElement | null>,
  rows: number,
  offset: number,
): RowRange {
  const [view, setView] = useState({ top: 0, height: 0 });
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () =>
      setView((seen) =>
        seen.top === element.scrollTop && seen.height === element.clientHeight
          ? seen
          : { top: element.scrollTop, height: element.clientHeight },
      );
    measure();
    element.addEventListener('scroll', measure, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(element);
    return () => {
      element.removeEventListener('scroll', measure);
      observer?.disconnect();
    };
  }, [scroller]);
  return rowsInView(rows, view.top, view.height, offset);
}
