// The small pieces of the share panel's people list.
import type { ReactNode } from 'react';

export function IconCircle({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-10 w-10 flex-none items-center justify-center rounded-full bg-white/[.06]">
      {children}
    </div>
  );
}

export function RoleBadge({ label, bg, fg }: { label: string; bg: string; fg: string }) {
  return (
    <span
      className="flex-none rounded-full px-3 py-1 text-[12px] font-medium tracking-[-0.36px]"
      style={{ background: bg, color: fg }}
    >
      {label}
    </span>
  );
}

export function PersonRow({
  avatar,
  name,
  badge,
  dimmed = false,
  onRemove,
}: {
  avatar: ReactNode;
  name: string;
  badge: ReactNode;
  dimmed?: boolean;
  onRemove?: () => void;
}) {
  return (
    <div className="group flex items-center gap-6 border-b border-white/[.06] py-3">
      {avatar}
      <span
        className={`min-w-0 flex-1 truncate text-[16px] leading-[27.2px] tracking-[-0.15px] ${dimmed ? 'text-white/40' : 'text-white'}`}
      >
        {name}
      </span>
      {onRemove && (
        <button
          type="button"
          // Shown while the pointer is over the row; kept in place (not removed) so that the
          // keyboard can still reach it, and shown while it has the focus.
          className="flex-none rounded-full px-3 py-1 text-[12px] font-medium tracking-[-0.36px] text-destructive opacity-0 group-hover:opacity-100 hover:bg-white/[.06] focus-visible:opacity-100"
          onClick={onRemove}
        >
          Remove
        </button>
      )}
      {badge}
    </div>
  );
}

export function PublicAccessSwitch({
  value,
  onChange,
  disabled,
}: {
  value: boolean;
  onChange: () => void;
  disabled: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={value}
      aria-label="Public access"
      disabled={disabled}
      onClick={onChange}
      className="relative h-7 w-12 flex-none rounded-full disabled:cursor-default disabled:opacity-60"
      style={{
        background: value ? '#BAB292' : 'rgba(255,255,255,0.12)',
        transition: 'background-color 180ms ease-out',
      }}
    >
      <span
        className="absolute top-[2px] h-6 w-6 rounded-full bg-white"
        style={{ left: value ? 22 : 2, transition: 'left 180ms ease-out' }}
      />
    </button>
  );
}
