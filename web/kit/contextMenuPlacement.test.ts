import { expect, it } from 'vitest';
import { placeContextMenu } from './contextMenuPlacement.ts';

it.each([
  // x, y, items, window, placement
  [900, 600, 4, [1000, 700], { left: 724, top: 424 }],
  [100, 100, 4, [1000, 700], { left: 100, top: 100 }],
  [100, 100, 4, [250, 700], { left: 8, top: 100 }],
  // Exactly fitting against the 8 px margin stays beside the pointer.
  [816, 516, 4, [1000, 700], { left: 816, top: 516 }],
  [817, 517, 4, [1000, 700], { left: 641, top: 341 }],
  // Too low and too short a window to flip fully: held 8 px from the top.
  [50, 150, 5, [600, 200], { left: 50, top: 8 }],
  [0, 0, 1, [1000, 700], { left: 0, top: 0 }],
])('a click at (%i, %i) with %i rows in %j opens at %j', (x, y, items, [width, height], at) => {
  expect(placeContextMenu(x, y, items, { width: width!, height: height! })).toEqual(at);
});
