// A button with a tooltip that the page draws. It shows after the pointer has rested on the
// button for a moment, and not again once the button has been pressed until the pointer has
// left it. It goes at any press or key anywhere and when the window loses focus (a file chooser
// or another window opening), so it never stays over what the button opened.
import { useEffect, useRef, useState, type ButtonHTMLAttributes } from 'react';
import { Tooltip } from './Tooltip.tsx';

/** How long the pointer rests on a button before its tooltip shows. */
export const tooltipDelayMs = 600;

export function TooltipButton({
  tooltip,
  onClick,
  ...button
}: ButtonHTMLAttributes<HTMLButtonElement> & { tooltip: string }) {
  const [anchor, setAnchor] = useState<HTMLButtonElement | null>(null);
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Pressed since the pointer came: the tooltip has said what it had to say.
  const used = useRef(false);

  const hide = () => {
    clearTimeout(timer.current);
    timer.current = undefined;
    setOpen(false);
  };

  useEffect(() => () => clearTimeout(timer.current), []);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const events = ['pointerdown', 'keydown', 'wheel'] as const;
    for (const name of events) window.addEventListener(name, close, true);
    window.addEventListener('blur', close);
    return () => {
      for (const name of events) window.removeEventListener(name, close, true);
      window.removeEventListener('blur', close);
    };
  }, [open]);

  return (
    <>
      <button
        ref={setAnchor}
        type="button"
        {...button}
        onPointerEnter={(event) => {
          if (used.current || event.buttons !== 0 || event.pointerType === 'touch') return;
          clearTimeout(timer.current);
          timer.current = setTimeout(() => setOpen(true), tooltipDelayMs);
        }}
        onPointerLeave={() => {
          used.current = false;
          hide();
        }}
        onPointerDown={() => {
          used.current = true;
          hide();
        }}
        onClick={(event) => {
          // A press by keyboard (Enter, Space) counts as well.
          used.current = true;
          hide();
          onClick?.(event);
        }}
      />
      <Tooltip label={tooltip} open={open} anchor={anchor} />
    </>
  );
}
