import { useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import type { PendingInvite } from '../backend/records.ts';

export interface InviteCardProps {
  invite: PendingInvite;
  /** The moment's title. */
  title: string;
  onAccept: () => Promise<void>;
  onDecline: () => Promise<void>;
}

/** The invitation over a moment's card, answered by Accept or Decline. */
export function InviteCard({ invite, title, onAccept, onDecline }: InviteCardProps) {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);

  // Busy from a press until the main window's work is done, whatever its outcome.
  const answer = (run: () => Promise<void>) => (event: MouseEvent | KeyboardEvent) => {
    event.stopPropagation();
    if ('key' in event && event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setBusy(true);
    void run()
      .catch(() => undefined)
      .finally(() => {
        running.current = false;
        setBusy(false);
      });
  };
  const fade = busy ? 'opacity-50' : '';

  return (
    <div className="absolute inset-0 flex cursor-default flex-col items-center justify-center gap-[10px] rounded-2xl bg-obsidian p-4">
      <p className="text-center text-[11px] leading-[14px] text-white/60">
        {invite.inviter_name} invited you to a moment:
      </p>
      <p className="line-clamp-2 text-center font-display text-[13px] leading-[14px] text-white uppercase">
        {title}
      </p>
      <div
        role="button"
        tabIndex={0}
        onClick={answer(onAccept)}
        onKeyDown={answer(onAccept)}
        className={`mt-1 rounded-full border border-white/20 bg-white/[.12] px-5 py-2 font-display text-[10px] tracking-[0.5px] text-white uppercase hover:bg-white/[.18] ${fade}`}
      >
        Accept
      </div>
      <div
        role="button"
        tabIndex={0}
        onClick={answer(onDecline)}
        onKeyDown={answer(onDecline)}
        className={`px-3 py-1 font-display text-[9px] tracking-[0.5px] text-white/50 uppercase hover:text-white/70 ${fade}`}
      >
        Decline
      </div>
    </div>
  );
}
