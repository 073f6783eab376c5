// A control's tooltip: a small label under the control, drawn by the page (the web view's own
// tooltips cannot be told when to go), above every floating layer but never over one.
import { useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { placeTooltip, type TooltipPlacement } from './tooltipPlacement.ts';

// The floating layers a tooltip keeps clear of: the share panel, the context menu, dialogs.
const layerSelector = '[role="dialog"], [role="menu"], [role="alertdialog"]';

export function Tooltip({
  label,
  open,
  anchor,
}: {
  label: string;
  open: boolean;
  anchor: HTMLElement | null;
}) {
  const bubble = useRef<HTMLDivElement | null>(null);
  const [place, setPlace] = useState<TooltipPlacement | undefined>();

  useLayoutEffect(() => {
    const control = anchor;
    const tip = bubble.current;
    if (!open || !control || !tip) {
      setPlace(undefined);
      return;
    }
    // A layer the control lies in (the photo viewer's own Close) is where it is shown.
    const layers = [...document.querySelectorAll(layerSelector)]
      .filter((layer) => !layer.contains(control))
      .map((layer) => layer.getBoundingClientRect());
    setPlace(
      placeTooltip(
        control.getBoundingClientRect(),
        { width: tip.offsetWidth, height: tip.offsetHeight },
        { width: window.innerWidth, height: window.innerHeight },
        layers,
      ),
    );
  }, [open, anchor, label]);

  if (!open) return null;
  return createPortal(
    <div
      ref={bubble}
      role="tooltip"
      className="pointer-events-none fixed z-[60] rounded-md border-[0.5px] border-white/10 bg-menu px-2 py-1 text-[12px] leading-4 whitespace-nowrap text-white shadow-[0_4px_12px_rgba(0,0,0,0.4)]"
      style={
        place ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: 'hidden' }
      }
    >
      {label}
    </div>,
    document.body,
  );
}
