// The play/pause badge shown over a video and the speaker glyph of its mute button.
import { useId, useState } from 'react';

export type BadgeIcon = 'play' | 'pause';

export function PlayPauseBadge({ icon }: { icon: BadgeIcon | null }) {
  // The glyph stays drawn while the badge fades out, so it keeps the last icon it was given.
  const [glyph, setGlyph] = useState<BadgeIcon>('play');
  if (icon && icon !== glyph) setGlyph(icon);
  const visible = icon !== null;
  return (
    <div
      className="pointer-events-none absolute inset-0 z-[1] flex items-center justify-center"
      data-badge={visible ? glyph : ''}
    >
      <div
        className="flex size-[72px] items-center justify-center rounded-full bg-black/35 shadow-[0_4px_12px_rgba(0,0,0,.35)] backdrop-blur-[20px]"
        style={{
          opacity: visible ? 1 : 0,
          transform: visible ? 'scale(1)' : 'scale(1.06)',
          transition: visible
            ? 'opacity 200ms cubic-bezier(.2,.7,.2,1), transform 200ms cubic-bezier(.2,.7,.2,1)'
            : 'opacity 150ms ease-in, transform 150ms ease-in',
        }}
      >
        <svg width="30" height="30" viewBox="0 0 24 24" fill="#FFFFFF" aria-hidden="true">
          {glyph === 'play' ? (
            <path d="M8 5.5v13l11-6.5L8 5.5z" />
          ) : (
            <>
              <rect x="6" y="5" width="4" height="14" rx="1" />
              <rect x="14" y="5" width="4" height="14" rx="1" />
            </>
          )}
        </svg>
      </div>
    </div>
  );
}

const SPEAKER = 'M80 192h64l112-96v320L144 320H80a16 16 0 0 1-16-16V208a16 16 0 0 1 16-16z';
const WAVES = [
  'M320 208a64 64 0 0 1 0 96',
  'M360 160a128 128 0 0 1 0 192',
  'M400 112a192 192 0 0 1 0 288',
];

export function MuteIcon({ muted }: { muted: boolean }) {
  const mask = `mute-cut-${useId()}`;
  return (
    <svg width="18" height="18" viewBox="0 0 512 512" aria-hidden="true" fill="none">
      {muted && (
        <defs>
          {/* The speaker and waves are cut open along the diagonal stroke drawn over them. */}
          <mask id={mask} maskUnits="userSpaceOnUse" x="0" y="0" width="512" height="512">
            <rect width="512" height="512" fill="white" />
            <path d="M64 80l352 352" stroke="black" strokeWidth="96" strokeLinecap="round" />
          </mask>
        </defs>
      )}
      <g mask={muted ? `url(#${mask})` : undefined}>
        <path d={SPEAKER} fill="currentColor" />
        {WAVES.map((d) => (
          <path key={d} d={d} stroke="currentColor" strokeWidth="32" strokeLinecap="round" />
        ))}
      </g>
      {muted && (
        <path d="M64 80l352 352" stroke="currentColor" strokeWidth="32" strokeLinecap="round" />
      )}
    </svg>
  );
}
