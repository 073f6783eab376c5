import type { CSSProperties, ReactNode } from 'react';

// The small interface icons, drawn on their own view box and filled with the text colour
// around them. The view box's width is each icon's natural size.
const icons = {
  IconList16: {
    box: 16,
    draw: (
      <>
        <circle cx="2.5" cy="3.75" r="1.25" />
        <circle cx="2.5" cy="8" r="1.25" />
        <circle cx="2.5" cy="12.25" r="1.25" />
        <rect x="5.5" y="3" width="9.5" height="1.5" rx=".75" />
        <rect x="5.5" y="7.25" width="9.5" height="1.5" rx=".75" />
        <rect x="5.5" y="11.5" width="9.5" height="1.5" rx=".75" />
      </>
    ),
  },
  IconPlus16: {
    box: 16,
    draw: (
      <>
        <rect x="1" y="7.125" width="14" height="1.75" rx=".875" />
        <rect x="7.125" y="1" width="1.75" height="14" rx=".875" />
      </>
    ),
  },
  IconShare16: { box: 16, draw: <ShareDrawing /> },
  IconChevronLeft16: {
    box: 16,
    draw: (
      <path d="M10.53 2.47a.75.75 0 0 1 0 1.06L6.06 8l4.47 4.47a.75.75 0 1 1-1.06 1.06l-5-5a.75.75 0 0 1 0-1.06l5-5a.75.75 0 0 1 1.06 0Z" />
    ),
  },
  IconLockKeyhole20: {
    box: 20,
    draw: (
      <>
        <path d="M6 8.5V6a4 4 0 0 1 8 0v2.5h-1.6V6a2.4 2.4 0 0 0-4.8 0v2.5Z" />
        <path
          fillRule="evenodd"
          d="M6.5 8h7A2.5 2.5 0 0 1 16 10.5v5a2.5 2.5 0 0 1-2.5 2.5h-7A2.5 2.5 0 0 1 4 15.5v-5A2.5 2.5 0 0 1 6.5 8Zm3.5 2.6a1.35 1.35 0 0 0-.75 2.47v1.68a.75.75 0 0 0 1.5 0v-1.68A1.35 1.35 0 0 0 10 10.6Z"
        />
      </>
    ),
  },
  IconCheck16: {
    box: 16,
    draw: (
      <path d="M13.53 4.22a.75.75 0 0 1 0 1.06l-6.75 6.75a.75.75 0 0 1-1.06 0l-3.25-3.25a.75.75 0 0 1 1.06-1.06l2.72 2.72 6.22-6.22a.75.75 0 0 1 1.06 0Z" />
    ),
  },
  IconClock16: {
    box: 16,
    draw: (
      <>
        <path
          fillRule="evenodd"
          d="M8 1.25a6.75 6.75 0 1 1 0 13.5 6.75 6.75 0 0 1 0-13.5Zm0 1.5a5.25 5.25 0 1 0 0 10.5 5.25 5.25 0 0 0 0-10.5Z"
        />
        <rect x="7.25" y="4" width="1.5" height="4.75" rx=".75" />
        <rect x="7.25" y="7.25" width="4" height="1.5" rx=".75" transform="rotate(30 8 8)" />
      </>
    ),
  },
} satisfies Record<string, { box: number; draw: ReactNode }>;

export type IconName = keyof typeof icons;

/** An arrow rising out of an open tray, on a 16-unit grid; the 20-unit share icon scales it. */
export function ShareDrawing() {
  return (
    <>
      <path d="M8 1.2 11.8 5l-1.06 1.06L8 3.32 5.26 6.06 4.2 5Z" />
      <rect x="7.25" y="2" width="1.5" height="8.75" rx=".75" />
      <path d="M2.5 7.25a.75.75 0 0 1 1.5 0v5.25c0 .28.22.5.5.5h7a.5.5 0 0 0 .5-.5V7.25a.75.75 0 0 1 1.5 0v5.25a2 2 0 0 1-2 2h-7a2 2 0 0 1-2-2Z" />
    </>
  );
}

export function NamedIcon({
  name,
  size,
  className,
  style,
}: {
  name: IconName;
  size?: number;
  className?: string;
  style?: CSSProperties;
}) {
  const icon = icons[name];
  const side = size ?? icon.box;
  return (
    <svg
      width={side}
      height={side}
      viewBox={`0 0 ${icon.box} ${icon.box}`}
      fill="none"
      aria-hidden="true"
      className={className}
      style={style}
    >
      <g fill="currentColor">{icon.draw}</g>
    </svg>
  );
}
