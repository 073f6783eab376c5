// Where a control's tooltip goes: centred under the control (over it when there is no room
// below), inside the window, and never over an open panel, menu or dialog, whose controls are
// the ones a person needs next. No place that keeps clear of them: no tooltip.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface TooltipPlacement {
  left: number;
  top: number;
}

/** Between the control and its tooltip. */
export const tooltipGap = 6;
/** Between a tooltip and the window's edges. */
const margin = 8;

const overlaps = (a: Box, b: Box) =>
  a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

export function placeTooltip(
  control: Box,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  layers: readonly Box[],
): TooltipPlacement | undefined {
  const centred = (control.left + control.right) / 2 - size.width / 2;
  const left = Math.max(margin, Math.min(viewport.width - margin - size.width, centred));
  const below = control.bottom + tooltipGap;
  const above = control.top - tooltipGap - size.height;
  for (const top of [below, above]) {
    const box = { left, top, right: left + size.width, bottom: top + size.height };
    if (top < margin || box.bottom > viewport.height - margin) continue;
    if (layers.some((layer) => overlaps(box, layer))) continue;
    return { left, top };
  }
  return undefined;
}
