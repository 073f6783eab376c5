// A dimming layer over a slide that tells what is going on with it: a spinner, a short label,
// or both. It never takes the pointer.

export function StatusOverlay({ label, spinner }: { label?: string; spinner: boolean }) {
  return (
    <div className="pointer-events-none absolute inset-0 z-[1] flex flex-col items-center justify-center gap-3 bg-black/40">
      {spinner && (
        <div
          aria-hidden="true"
          data-spinner=""
          className="size-5 animate-spin rounded-full border-2 border-white/30 border-t-white"
        />
      )}
      {label && <span className="text-[13px] tracking-[-0.01em] text-white/80">{label}</span>}
    </div>
  );
}
