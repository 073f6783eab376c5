// Stand-in for the interface kit's icons, holding only what the media views draw: the viewer's
// close cross and its chevron. Replaced by the kit's `CloseIcon` and `NamedIcon` once the kit
// is in place.
import type { CSSProperties } from 'react';

export function CloseIcon({ size = 16, color = '#FFFFFF' }: { size?: number; color?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" fill="none" aria-hidden="true">
      <path
        d="M3.5 3.5l9 9M12.5 3.5l-9 9"
        stroke={color}
        strokeWidth="1.75"
        strokeLinecap="round"
      />
    </svg>
  );
}

export function NamedIcon({
  name,
  size = 16,
  className,
  style,
}: {
  name: 'IconChevronLeft16';
  size?: number;
  className?: string;
  style?: CSSProperties;
}) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      aria-hidden="true"
      data-icon={name}
      className={className}
      style={style}
    >
      <path
        fill="currentColor"
        d="M10.53 2.97a.75.75 0 0 1 0 1.06L6.56 8l3.97 3.97a.75.75 0 1 1-1.06 1.06l-4.5-4.5a.75.75 0 0 1 0-1.06l4.5-4.5a.75.75 0 0 1 1.06 0z"
      />
    </svg>
  );
}
