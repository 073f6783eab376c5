// Where a pointer menu goes so that it stays inside the window: beside the pointer when it
// fits, else flipped to the other side, never closer than the margin to the top or left edge.

export const menuWidth = 176;
export const menuRowHeight = 44;
const margin = 8;

export interface MenuPlacement {
  left: number;
  top: number;
}

export function placeContextMenu(
  x: number,
  y: number,
  itemCount: number,
  viewport: { width: number; height: number },
): MenuPlacement {
  const height = menuRowHeight * itemCount;
  const left = x + menuWidth > viewport.width - margin ? Math.max(margin, x - menuWidth) : x;
  const top = y + height > viewport.height - margin ? Math.max(margin, y - height) : y;
  return { left, top };
}
