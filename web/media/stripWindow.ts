// The thumbnail strip of the photo viewer shows at most seven thumbnails and moves its window
// as little as it can to keep the current one in view.

export const STRIP_VISIBLE = 7;

/** Position of the first visible thumbnail, given the previous one. */
export function stripWindowStart(count: number, index: number, previousStart: number): number {
  const visible = Math.min(count, STRIP_VISIBLE);
  const inView = Math.min(Math.max(previousStart, index - (STRIP_VISIBLE - 1)), index);
  return Math.max(0, Math.min(inView, count - visible));
}

/**
 * How strongly a thumbnail shows: the current one fully; the first and last visible ones
 * faintly when more thumbnails lie beyond them; every other one half.
 */
export function thumbnailOpacity(
  position: number,
  index: number,
  start: number,
  count: number,
): number {
  if (position === index) return 1;
  const visible = Math.min(count, STRIP_VISIBLE);
  const moreBefore = position === start && start > 0;
  const moreAfter = position === start + visible - 1 && start + visible < count;
  return moreBefore || moreAfter ? 0.25 : 0.55;
}
