import { useEffect, useState } from 'react';
import type { ToastSpec } from './dialogStore.ts';

const visibleFor = 2200;

/**
 * The latest toast, shown for 2.2 s from its own request. The store keeps the last toast, so
 * after fading the pill stays in place, invisible, until the next one replaces it.
 */
export function Toast({ spec }: { spec: ToastSpec | null }) {
  const [fadedId, setFadedId] = useState<number | null>(null);
  const id = spec?.id;

  // Keyed on the id: a dialog opening or closing leaves the same toast and starts nothing.
  useEffect(() => {
    if (id === undefined) return;
    const timer = setTimeout(() => setFadedId(id), visibleFor);
    return () => clearTimeout(timer);
  }, [id]);

  if (!spec) return null;
  const visible = spec.id !== fadedId;
  return (
    <div
      className="pointer-events-none fixed inset-x-0 bottom-10 z-50 flex justify-center"
      aria-live="polite"
    >
      <div
        className="flex items-center gap-2 rounded-[32px] bg-white/[.12] px-6 py-3 text-[14px] leading-[1.4] tracking-[-0.01em] text-white backdrop-blur-[20px]"
        style={
          visible
            ? {
                opacity: 1,
                transform: 'none',
                transition: 'opacity 180ms, transform 180ms ease-out',
              }
            : {
                opacity: 0,
                transform: 'translateY(8px)',
                transition: 'opacity 220ms, transform 220ms ease-out',
              }
        }
      >
        {spec.icon}
        <span>{spec.message}</span>
      </div>
    </div>
  );
}
