import { useEffect, useRef } from 'react';
import { closeDialog, type DialogSpec } from './dialogStore.ts';

const button =
  'h-8 rounded-full px-4 text-[13px] outline-none focus-visible:shadow-[0_0_0_2px_rgba(255,255,255,.4)]';

/** The one modal dialog: a confirmation when `spec.confirm` is there, else an alert. */
export function ConfirmDialog({ spec }: { spec: DialogSpec }) {
  const firstButton = useRef<HTMLButtonElement>(null);

  // Focus starts on the harmless answer, so Enter at once cancels a confirmation.
  useEffect(() => {
    firstButton.current?.focus();
  }, [spec]);

  useEffect(() => {
    // Not stopped: other key listeners of the window still see the key.
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      closeDialog(false);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [spec]);

  const { confirm } = spec;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) closeDialog(false);
      }}
    >
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="dialog-title"
        className="bg-menu w-[300px] rounded-[16px] border-[0.5px] border-white/[.12] p-5 shadow-[0_24px_60px_rgba(0,0,0,.55)]"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <p
          id="dialog-title"
          className="text-[15px] leading-[1.35] font-medium tracking-[-0.01em] text-white"
        >
          {spec.title}
        </p>
        {spec.message !== '' && (
          <p className="mt-2 text-[13px] leading-[1.45] text-white/70">{spec.message}</p>
        )}
        <div className="mt-5 flex justify-end gap-2">
          {confirm ? (
            <>
              <button
                ref={firstButton}
                type="button"
                className={`${button} bg-white/[.12] text-white hover:bg-white/[.18]`}
                onClick={() => closeDialog(false)}
              >
                {confirm.cancelLabel ?? 'Cancel'}
              </button>
              {!spec.waiting && (
                <button
                  type="button"
                  className={`${button} font-medium ${
                    confirm.destructive
                      ? 'bg-[rgba(255,56,60,0.16)] text-[#FF383C]'
                      : 'bg-[#FFFFFF] text-[#0A0A0A]'
                  }`}
                  onClick={() => closeDialog(true)}
                >
                  {confirm.label}
                </button>
              )}
            </>
          ) : (
            <button
              ref={firstButton}
              type="button"
              className={`${button} text-window bg-white font-medium`}
              onClick={() => closeDialog(true)}
            >
              OK
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
