import { describe, expect, it } from 'vitest';
import { placeTooltip, tooltipGap, type Box } from './tooltipPlacement.ts';

const viewport = { width: 1000, height: 700 };
const size = { width: 60, height: 24 };
const box = (left: number, top: number, width: number, height: number): Box => ({
  left,
  top,
  right: left + width,
  bottom: top + height,
});
// A header button 12 px from the top and 16 px from the right, and the panel it opens
// under it (as the share panel sits: 56 px from the top, 16 px from the right).
const share = box(952, 12, 32, 32);
const panel = box(584, 56, 400, 500);

describe('placeTooltip', () => {
  it.each<[string, Box, readonly Box[], { left: number; top: number } | undefined]>([
    ['centred under the control', box(400, 100, 32, 32), [], { left: 386, top: 132 + tooltipGap }],
    ['kept inside the right edge', share, [], { left: 932, top: 44 + tooltipGap }],
    ['kept inside the left edge', box(0, 100, 20, 20), [], { left: 8, top: 120 + tooltipGap }],
    [
      'over the control at the foot of the window',
      box(400, 660, 32, 32),
      [],
      { left: 386, top: 630 },
    ],
    ['not at all when the panel it opened lies under it', share, [panel], undefined],
    [
      'over the control when only the place below is taken',
      box(400, 300, 32, 32),
      [box(0, 340, 1000, 40)],
      { left: 386, top: 270 },
    ],
  ])('%s', (_name, control, layers, expected) => {
    expect(placeTooltip(control, size, viewport, layers)).toEqual(expected);
  });
});
