// The icons drawn at a caller's size and colour: the rows of the card menu and the sharing
// views. Each is hidden from assistive technology; the text beside it names the action.
import type { ReactNode } from 'react';
import { ShareDrawing } from './NamedIcon.tsx';

export interface InlineIconProps {
  size?: number;
  color?: string;
}

function Svg({ size, box, children }: { size: number; box: number; children: ReactNode }) {
  return (
    <svg width={size} height={size} viewBox={`0 0 ${box} ${box}`} fill="none" aria-hidden="true">
      {children}
    </svg>
  );
}

export function ArchiveIcon({ size = 20, color = '#FFFFFF' }: InlineIconProps) {
  return (
    <Svg size={size} box={20}>
      <g fill={color}>
        <rect x="2" y="3" width="16" height="4.5" rx="1.25" />
        <path
          fillRule="evenodd"
          d="M3.25 8.75h13.5v6.25a2.25 2.25 0 0 1-2.25 2.25h-9A2.25 2.25 0 0 1 3.25 15Zm4.5 2a.75.75 0 0 0 0 1.5h4.5a.75.75 0 0 0 0-1.5Z"
        />
      </g>
    </Svg>
  );
}

export function ShareIcon({ size = 20, color = '#FFFFFF' }: InlineIconProps) {
  return (
    <Svg size={size} box={20}>
      <g fill={color} transform="scale(1.25)">
        <ShareDrawing />
      </g>
    </Svg>
  );
}

export function DuplicateIcon({ size = 20, color = '#FFFFFF' }: InlineIconProps) {
  return (
    <Svg size={size} box={24}>
      <g stroke={color} strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
        <rect x="8" y="8" width="13" height="13" rx="2.5" />
        <path d="M16 5.5A2.5 2.5 0 0 0 13.5 3h-8A2.5 2.5 0 0 0 3 5.5v8A2.5 2.5 0 0 0 5.5 16" />
      </g>
    </Svg>
  );
}

export function DeleteIcon({ size = 20, color = '#FFFFFF' }: InlineIconProps) {
  return (
    <Svg size={size} box={20}>
      <g fill={color}>
        <path d="M7.25 4.25V3.5A1.75 1.75 0 0 1 9 1.75h2a1.75 1.75 0 0 1 1.75 1.75v.75h-1.5V3.5a.25.25 0 0 0-.25-.25H9a.25.25 0 0 0-.25.25v.75Z" />
        <rect x="2.75" y="4.25" width="14.5" height="1.5" rx=".75" />
        <path
          fillRule="evenodd"
          d="M4.4 6.75h11.2l-.85 9.4a2 2 0 0 1-2 1.85h-5.5a2 2 0 0 1-2-1.85ZM8 8.75a.75.75 0 0 0-.75.75v5a.75.75 0 0 0 1.5 0v-5A.75.75 0 0 0 8 8.75Zm4 0a.75.75 0 0 0-.75.75v5a.75.75 0 0 0 1.5 0v-5a.75.75 0 0 0-.75-.75Z"
        />
      </g>
    </Svg>
  );
}

export function ReportIcon({ size = 20, color = '#FFFFFF' }: InlineIconProps) {
  return (
    <Svg size={size} box={20}>
      <g fill={color}>
        <rect x="3.5" y="2" width="1.5" height="16" rx=".75" />
        <path d="M5 3h11.25l-3.1 4.25 3.1 4.25H5Z" />
      </g>
    </Svg>
  );
}

export function BlockIcon({ size = 20, color = '#FFFFFF' }: InlineIconProps) {
  return (
    <Svg size={size} box={20}>
      <g stroke={color} strokeWidth="1.5" strokeLinecap="round">
        <circle cx="10" cy="10" r="7.25" />
        <path d="M4.9 4.9 15.1 15.1" />
      </g>
    </Svg>
  );
}

export function PeopleIcon({ size = 20, color = '#FFFFFF' }: InlineIconProps) {
  return (
    <Svg size={size} box={20}>
      <g stroke={color} strokeWidth="1.5" strokeLinecap="round">
        <circle cx="10" cy="7" r="2.75" />
        <path d="M5.25 17a4.75 4.75 0 0 1 9.5 0" />
        <path d="M5.6 5.3a2.1 2.1 0 1 0 0 4.1" />
        <path d="M14.4 5.3a2.1 2.1 0 1 1 0 4.1" />
        <path d="M1.5 15.5a3.6 3.6 0 0 1 3.4-3.4" />
        <path d="M18.5 15.5a3.6 3.6 0 0 0-3.4-3.4" />
      </g>
    </Svg>
  );
}

export function AddPersonIcon({ size = 16, color = '#FFFFFF' }: InlineIconProps) {
  return (
    <Svg size={size} box={16}>
      <g stroke={color} strokeWidth="1.5" strokeLinecap="round">
        <circle cx="6" cy="5" r="2.5" />
        <path d="M1.5 13.75a4.5 4.5 0 0 1 9 0" />
        <path d="M13 5.25v5M10.5 7.75h5" />
      </g>
    </Svg>
  );
}

export function CloseIcon({ size = 16, color = '#FFFFFF' }: InlineIconProps) {
  return (
    <Svg size={size} box={16}>
      <g fill={color}>
        <rect x="1.5" y="7.25" width="13" height="1.5" rx=".75" transform="rotate(45 8 8)" />
        <rect x="1.5" y="7.25" width="13" height="1.5" rx=".75" transform="rotate(-45 8 8)" />
      </g>
    </Svg>
  );
}
