// Sign Out with work the server does not have yet: it is given a few seconds to be saved, and
// what is still unsaved then is only discarded once the person confirms. Cancel keeps them
// signed in, the work retrying as before.
import { showConfirm } from '../kit/dialogStore.ts';

/** How long Sign Out waits for unsaved work to reach the server before it asks. */
export const SAVE_BEFORE_SIGN_OUT_MS = 4000;

/** The signed-in person's unsaved work, as Sign Out sees it. */
export interface WorkAtSignOut {
  readonly pending: boolean;
  hurry(): void;
  subscribe(listener: () => void): () => void;
  discard(): void;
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

/**
 * Whether the person may be signed out now. When they may, their unsaved work has been
 * discarded (nothing was left, or they confirmed); otherwise they stay, and so does the work.
 */
export async function workLetGo(
  work: WorkAtSignOut | undefined,
  waitMs = SAVE_BEFORE_SIGN_OUT_MS,
): Promise<boolean> {
  if (!work) return true;
  if (!(await savedWithin(work, waitMs))) {
    const confirmed = await showConfirm({
      title: "Some changes aren't saved yet",
      message: 'Signing out now discards them.',
      confirmLabel: 'Sign Out',
      destructive: true,
    });
    if (!confirmed) return false;
  }
  work.discard();
  return true;
}
