// Sign Out with work the server does not have yet: it is given a few seconds to be saved, and
// what is still unsaved then is only discarded once the person confirms. The person sees at
// once that their changes are being saved, and may cancel then too. Cancel keeps them signed
// in, the work retrying as before. The question is held: no other dialog can take its place,
// so a Sign Out always ends, signed out or cancelled.
import { holdConfirm, type ConfirmOptions } from '../kit/dialogStore.ts';

/** How long Sign Out waits for unsaved work to reach the server before it asks. */
export const SAVE_BEFORE_SIGN_OUT_MS = 4000;

/** The signed-in person's unsaved work, as Sign Out sees it. */
export interface WorkAtSignOut {
  /** Something is on its way to the server. */
  readonly pending: boolean;
  /** Kept work this page cannot send (entries it cannot read): only asking lets it go. */
  readonly unsendable?: boolean;
  hurry(): void;
  subscribe(listener: () => void): () => void;
  /** Settles once the journal no longer holds the work (or could not be reached). */
  discard(): Promise<void> | void;
}

/** True as soon as nothing is unsaved, false when something still is after `ms`. */
function savedWithin(work: WorkAtSignOut, ms: number): Promise<boolean> {
  if (!work.pending) return Promise.resolve(true);
  work.hurry();
  return new Promise((done) => {
    const finish = (saved: boolean) => {
      clearTimeout(timer);
      stop();
      done(saved);
    };
    const timer = setTimeout(() => finish(false), ms);
    const stop = work.subscribe(() => {
      if (!work.pending) finish(true);
    });
  });
}

const saving: ConfirmOptions = {
  title: 'Saving your changes…',
  message: 'You’ll be signed out as soon as they’re saved.',
  confirmLabel: 'Sign Out',
  destructive: true,
};

const unsaved: ConfirmOptions = {
  title: "Some changes aren't saved yet",
  message: 'Signing out now discards them.',
  confirmLabel: 'Sign Out',
  destructive: true,
};

/**
 * Whether the person may be signed out now. When they may, their unsaved work has been
 * discarded (nothing was left, or they confirmed); otherwise they stay, and so does the work.
 */
export async function workLetGo(
  work: WorkAtSignOut | undefined,
  waitMs = SAVE_BEFORE_SIGN_OUT_MS,
  /** Settles when the session ends meanwhile: nobody is left to answer, nor to sign out. */
  ended: Promise<unknown> = new Promise(() => undefined),
): Promise<boolean> {
  if (!work) return true;
  if (work.pending || work.unsendable) {
    const question = holdConfirm(work.pending ? { ...saving, waiting: true } : unsaved);
    void ended.then(() => {
      question.withdraw();
      question.cancel();
    });
    const saved = work.pending
      ? await Promise.race([savedWithin(work, waitMs), question.answer.then(() => 'answered')])
      : false;
    if (saved === true && !work.unsendable) question.withdraw();
    else {
      if (saved !== 'answered') question.update(unsaved);
      if (!(await question.answer)) return false;
    }
  }
  // The journal is emptied before the session goes, so a program ended right after Sign Out
  // does not bring the discarded work back when the person signs in again; a store that never
  // answers holds Sign Out back no longer than a moment.
  await Promise.race([work.discard(), new Promise((done) => setTimeout(done, 3000))]);
  return true;
}
