import { useRef, useState, type KeyboardEvent } from 'react';
import { showAlert } from '../kit/dialogStore.ts';
import { AddPersonIcon, CloseIcon } from '../kit/icons.tsx';
import { NamedIcon } from '../kit/NamedIcon.tsx';
import { inviteCollaborator } from './collaborators.ts';
import { formatPhone, normalizePhone } from './phone.ts';
import { IconCircle } from './PersonRow.tsx';
import {
  inviteCandidate,
  inviteFailureAlert,
  inviteRefusal,
  partialInviteMessage,
} from './sharing.ts';

export interface InviteFormProps {
  momentId: string;
  /** Called once invitations went out (after the partial-failure alert, when there is one). */
  onDone: () => void;
}

function messageText(failure: unknown): string {
  const message = (failure as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' ? message : '';
}

/** Phone numbers typed one by one (Enter makes a chip), then invited together. */
export function InviteForm({ momentId, onDone }: InviteFormProps) {
  const [text, setText] = useState('');
  const [chips, setChips] = useState<string[]>([]);
  const [sending, setSending] = useState(false);
  // Said after an Enter that made no chip, until the text changes.
  const [refusal, setRefusal] = useState<string | undefined>();
  const sendingNow = useRef(false);
  const candidate = inviteCandidate(text);
  const canSend = chips.length > 0 || candidate !== undefined;

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    if (candidate === undefined) {
      setRefusal(inviteRefusal(text));
      return;
    }
    setChips((list) => (list.includes(candidate) ? list : [...list, candidate]));
    setText('');
  };

  const sendInvites = async () => {
    if (!canSend || sendingNow.current) return;
    const numbers = [...new Set(candidate === undefined ? chips : [...chips, candidate])];
    sendingNow.current = true;
    setSending(true);
    const outcomes = await Promise.allSettled(
      numbers.map((number) => {
        const normalized = normalizePhone(number);
        if (!normalized) return Promise.reject(new Error('invalid_phone'));
        return inviteCollaborator(momentId, normalized);
      }),
    );
    sendingNow.current = false;
    setSending(false);
    const failures = outcomes.filter((outcome) => outcome.status === 'rejected');
    if (failures.length === numbers.length) {
      const { title, message } = inviteFailureAlert(messageText(failures[0]!.reason));
      void showAlert(title, message);
      return;
    }
    if (failures.length > 0) {
      await showAlert(
        "Some invites didn't send",
        partialInviteMessage(numbers.length - failures.length, numbers.length),
      );
    }
    onDone();
  };

  return (
    <div className="relative pb-14">
      <div className="flex items-center gap-3 py-3">
        <div className="flex h-10 w-10 flex-none items-center justify-center rounded-full bg-white/[.12]">
          <AddPersonIcon />
        </div>
        <input
          // The form opens on a press of "Add a friend": typing starts at once.
          autoFocus
          type="text"
          inputMode="tel"
          aria-label="Phone number"
          placeholder="Type a phone number"
          value={text}
          onChange={(event) => {
            setText(event.target.value);
            setRefusal(undefined);
          }}
          onKeyDown={onKeyDown}
          className="min-w-0 flex-1 border-none bg-transparent text-[16px] leading-[20px] tracking-[-0.15px] text-white outline-none placeholder:text-white/40"
        />
        {text !== '' && (
          <button
            type="button"
            aria-label="Clear"
            className="flex h-6 w-6 flex-none items-center justify-center"
            onClick={() => {
              setText('');
              setRefusal(undefined);
            }}
          >
            <CloseIcon color="rgba(255,255,255,0.4)" />
          </button>
        )}
      </div>
      <div className="mb-6 ml-[52px] h-px bg-white/[.06]" />
      {refusal !== undefined && (
        <p
          role="alert"
          className="-mt-4 mb-4 ml-[52px] text-[13px] leading-[18px] tracking-[-0.15px] text-destructive"
        >
          {refusal}
        </p>
      )}
      {chips.map((number) => (
        <button
          key={number}
          type="button"
          aria-label={`Remove ${formatPhone(number)}`}
          className="flex w-full items-center gap-3 border-b border-white/[.06] py-3 text-left"
          onClick={() => setChips((list) => list.filter((chip) => chip !== number))}
        >
          <IconCircle>
            <AddPersonIcon />
          </IconCircle>
          <span className="min-w-0 flex-1 text-[16px] leading-[27.2px] tracking-[-0.15px]">
            {formatPhone(number)}
          </span>
          <NamedIcon name="IconCheck16" />
        </button>
      ))}
      {canSend && (
        <button
          type="button"
          disabled={sending}
          onClick={() => void sendInvites()}
          className="absolute right-0 bottom-0 h-10 rounded-full bg-white px-4 text-[16px] leading-[22px] font-medium tracking-[-0.15px] text-black disabled:opacity-50"
        >
          {sending ? '…' : 'Send invite'}
        </button>
      )}
    </div>
  );
}
