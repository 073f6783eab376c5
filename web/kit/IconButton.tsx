import { NamedIcon, type IconName } from './NamedIcon.tsx';
import { TooltipButton } from './TooltipButton.tsx';

/**
 * A round 32 px button with a named icon; `no-drag` so it works inside a window drag area. Its
 * label is its accessible name and its tooltip.
 */
export function IconButton({
  icon,
  label,
  fill,
  onClick,
}: {
  icon: IconName;
  label: string;
  /** ".08" for the fainter background; anything else gives the usual one. */
  fill?: string;
  onClick?: () => void;
}) {
  const background =
    fill === '.08' ? 'bg-white/[.08] hover:bg-white/[.14]' : 'bg-white/[.12] hover:bg-white/[.18]';
  return (
    <TooltipButton
      tooltip={label}
      aria-label={label}
      className={`no-drag flex h-8 w-8 flex-none items-center justify-center rounded-full text-white transition-colors duration-150 ease-[cubic-bezier(0.4,0,0.2,1)] ${background}`}
      onClick={onClick}
    >
      <NamedIcon name={icon} />
    </TooltipButton>
  );
}
