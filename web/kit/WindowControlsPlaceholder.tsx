import { useSyncExternalStore } from 'react';

// The shell's bridge object on the page is what tells the shell apart from a plain browser;
// the kit reads it directly, since it builds on nothing else of the page.
const inShell = () => '__KELDRIN__' in window;
const noChanges = () => () => {};

const dots = ['#FF5F57', '#FEBC2E', '#28C840'];

/**
 * Keeps the spot of the window's own three buttons free, and lets a press there move the
 * window. Outside the shell it draws three dots in their place so the layout looks the same.
 */
export function WindowControlsPlaceholder() {
  // Pre-rendered pages show the dots; the live page reads the bridge once.
  const shell = useSyncExternalStore(noChanges, inShell, () => false);
  return (
    <div
      aria-hidden="true"
      data-keldrin-drag-region="true"
      className="flex h-[14px] w-[60px] flex-none items-center justify-center gap-2"
    >
      {!shell &&
        dots.map((color) => (
          <span
            key={color}
            className="h-3 w-3 flex-none rounded-full"
            style={{ background: color }}
          />
        ))}
    </div>
  );
}
