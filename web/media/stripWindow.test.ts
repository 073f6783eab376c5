import { describe, expect, it } from 'vitest';
import { stripWindowStart, thumbnailOpacity } from './stripWindow.ts';

// Walks the strip through a list of current positions from a fresh start, as the viewer does.
function walk(count: number, indices: number[]): number[] {
  let start = 0;
  return indices.map((index) => (start = stripWindowStart(count, index, start)));
}

describe('stripWindowStart', () => {
  it.each([
    ['three slides never move', 3, [0, 2, 1], [0, 0, 0]],
    ['seven slides never move', 7, [6, 0, 3], [0, 0, 0]],
    ['eight slides: the window follows to the end', 8, [0, 7, 6, 1, 0], [0, 1, 1, 1, 0]],
    ['twelve slides opened at 9, then 4, then 2', 12, [9, 4, 2], [3, 3, 2]],
    ['twenty slides: least movement both ways', 20, [19, 13, 12, 5, 18], [13, 13, 12, 5, 12]],
    ['opening at 6 puts the current at the right end', 20, [6], [0]],
  ])('%s', (_name, count, indices, starts) => {
    expect(walk(count, indices)).toEqual(starts);
  });

  it('keeps the window inside the list when slides are removed', () => {
    expect(stripWindowStart(9, 8, 5)).toBe(2);
  });
});

describe('thumbnailOpacity', () => {
  const row = (count: number, index: number, start: number) =>
    Array.from({ length: Math.min(count, 7) }, (_, at) =>
      thumbnailOpacity(start + at, index, start, count),
    );

  it.each([
    ['seven slides: none dimmed', 7, 3, 0, [0.55, 0.55, 0.55, 1, 0.55, 0.55, 0.55]],
    ['eight at 0: the seventh is an edge', 8, 0, 0, [1, 0.55, 0.55, 0.55, 0.55, 0.55, 0.25]],
    ['eight at 7: the second is an edge', 8, 7, 1, [0.25, 0.55, 0.55, 0.55, 0.55, 0.55, 1]],
    ['twelve at 9: the fourth is an edge', 12, 9, 3, [0.25, 0.55, 0.55, 0.55, 0.55, 0.55, 1]],
    ['twenty in the middle: both edges', 20, 10, 6, [0.25, 0.55, 0.55, 0.55, 1, 0.55, 0.25]],
    ['three slides', 3, 1, 0, [0.55, 1, 0.55]],
  ])('%s', (_name, count, index, start, opacities) => {
    expect(row(count, index, start)).toEqual(opacities);
  });
});
