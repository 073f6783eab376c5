// The sidebar draws only the rows of cards near its visible part: with thousands of moments,
// the cards far above and below would cost every frame (their layout, paint and visibility
// checks) and the first listing its time, while nobody sees them.
import { useLayoutEffect, useState, type RefObject } from 'react';

/** A card's height and the gap under it. */
export const ROW_HEIGHT = 234 + 8;
/** Rows drawn beyond each edge of the visible part, so a scroll seldom shows an empty row. */
const SPARE_ROWS = 3;
export const COLUMNS = 2;

export interface RowRange {
  first: number;
  /** One past the last row drawn. */
  end: number;
}

/**
 * The rows to draw for a scroll position (from the grid's top) and visible height. A height
 * of 0 (not laid out, or not measurable) draws every row.
 */
function rowsInView(rows: number, top: number, height: number): RowRange {
  if (height <= 0) return { first: 0, end: rows };
  const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - SPARE_ROWS);
  const end = Math.min(rows, Math.ceil((top + height) / ROW_HEIGHT) + SPARE_ROWS);
  return { first: Math.min(first, end), end };
}

/**
 * The rows of `rows` in view of the scrolling element, whose grid starts `offset` below its
 * content's top; followed as it scrolls and resizes.
 */
export function useRowsInView(
  scroller: RefObject<HTMLElement | null>,
  rows: number,
  offset: number,
): RowRange {
  // The scroll position by whole rows: the sidebar draws again when a row comes or goes, not
  // at every scrolled pixel.
  const [view, setView] = useState({ row: 0, height: 0 });
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => {
      const row = Math.max(0, Math.floor((element.scrollTop - offset) / ROW_HEIGHT));
      const height = element.clientHeight;
      setView((seen) => (seen.row === row && seen.height === height ? seen : { row, height }));
    };
    measure();
    element.addEventListener('scroll', measure, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(element);
    return () => {
      element.removeEventListener('scroll', measure);
      observer?.disconnect();
    };
  }, [scroller, offset]);
  return rowsInView(rows, view.row * ROW_HEIGHT, view.height);
}
