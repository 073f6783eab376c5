import { useEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import { menuWidth, placeContextMenu } from './contextMenuPlacement.ts';
import type { InlineIconProps } from './icons.tsx';

export interface ContextMenuItem {
  /** Also tells the row apart from its siblings, so labels within one menu are distinct. */
  label: string;
  Icon: ComponentType<InlineIconProps>;
  destructive?: boolean;
  onSelect: () => void;
}

export interface ContextMenuProps {
  /** The right-click's position in the window (the mouse event's client position). */
  x: number;
  y: number;
  items: ContextMenuItem[];
  /** Asks the caller to unmount the menu; the menu never removes itself. */
  onClose: () => void;
}

export function ContextMenu({ x, y, items, onClose }: ContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [active, setActive] = useState(-1);
  const [shown, setShown] = useState(false);
  const count = items.length;
  // Placed while rendering, so the first frame already has the menu inside the window.
  const { left, top } = useMemo(
    () => placeContextMenu(x, y, count, { width: window.innerWidth, height: window.innerHeight }),
    [x, y, count],
  );

  useEffect(() => {
    menu.current?.focus();
    const frame = requestAnimationFrame(() => setShown(true));
    return () => cancelAnimationFrame(frame);
  }, []);

  // Any interaction elsewhere asks the caller to close the menu.
  useEffect(() => {
    const close = () => onClose();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    const onMouseDown = (event: MouseEvent) => {
      if (!(event.target instanceof Node && menu.current?.contains(event.target))) onClose();
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('mousedown', onMouseDown, true);
    window.addEventListener('wheel', close, { passive: true });
    window.addEventListener('resize', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('mousedown', onMouseDown, true);
      window.removeEventListener('wheel', close);
      window.removeEventListener('resize', close);
      window.removeEventListener('blur', close);
    };
  }, [onClose]);

  // The menu is gone by the time the row's action runs (which may open a dialog).
  const select = (item: ContextMenuItem) => {
    onClose();
    item.onSelect();
  };

  return (
    <div
      ref={menu}
      role="menu"
      tabIndex={-1}
      className="bg-menu fixed z-40 overflow-hidden rounded-[16px] border-[0.5px] border-white/[.12] shadow-[0_8px_24px_rgba(0,0,0,.4)] outline-none"
      style={{
        left,
        top,
        width: menuWidth,
        opacity: shown ? 1 : 0,
        transform: shown ? 'scale(1)' : 'scale(0.96)',
        transformOrigin: 'top left',
        transition: 'opacity 120ms ease-out, transform 120ms ease-out',
      }}
      onContextMenu={(event) => event.preventDefault()}
      onKeyDown={(event) => {
        if (event.key === 'ArrowDown') {
          event.preventDefault();
          setActive((index) => (index + 1) % count);
        } else if (event.key === 'ArrowUp') {
          event.preventDefault();
          setActive((index) => (index <= 0 ? count - 1 : index - 1));
        } else if (event.key === 'Enter') {
          const item = items[active];
          if (!item) return;
          event.preventDefault();
          select(item);
        }
      }}
    >
      {items.map((item, index) => {
        const color = item.destructive ? '#FF383C' : '#FFFFFF';
        return (
          <button
            key={item.label}
            type="button"
            role="menuitem"
            className={`flex h-11 w-full items-center pl-3 text-left ${
              index < count - 1 ? 'border-b-[0.5px] border-white/[.08]' : ''
            } ${index === active ? 'bg-white/[.06]' : 'bg-transparent'}`}
            style={{ color }}
            onMouseEnter={() => setActive(index)}
            onMouseLeave={() => setActive(-1)}
            onClick={() => select(item)}
          >
            <span className="flex h-5 w-5 flex-none items-center justify-center">
              <item.Icon size={20} color={color} />
            </span>
            <span className="ml-2 text-[14px] leading-[18px] font-medium tracking-[-0.15px]">
              {item.label}
            </span>
          </button>
        );
      })}
    </div>
  );
}
