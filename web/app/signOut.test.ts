import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeDialog, DialogStore, showAlert, showHeldAlert } from '../kit/dialogStore.ts';
import { SAVE_BEFORE_SIGN_OUT_MS, workLetGo, type WorkAtSignOut } from './signOut.ts';

/** Unsaved work that reaches the server after `savedAfterMs`, or never. */
function work(savedAfterMs: number | undefined, unsendable = false) {
  const listeners = new Set<() => void>();
  const state = { pending: savedAfterMs !== 0, hurried: 0, discarded: false };
  const unsaved: WorkAtSignOut & { state: typeof state } = {
    state,
    get pending() {
      return state.pending;
    },
    unsendable,
    hurry: () => {
      state.hurried += 1;
      if (savedAfterMs === undefined || savedAfterMs === 0) return;
      setTimeout(() => {
        state.pending = false;
        for (const listener of listeners) listener();
      }, savedAfterMs);
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    discard: () => {
      state.discarded = true;
    },
  };
  return unsaved;
}

beforeEach(() => {
  vi.useFakeTimers();
  DialogStore.dialog = null;
  DialogStore.line = [];
});
afterEach(() => {
  vi.useRealTimers();
});

describe('Sign Out with unsaved work', () => {
  it.each([
    {
      name: 'nothing unsaved: signed out at once',
      savedAfterMs: 0,
      asks: false,
      answer: true,
      out: true,
    },
    {
      name: 'saved while waiting: signed out without asking',
      savedAfterMs: 1000,
      asks: false,
      answer: true,
      out: true,
    },
    {
      name: 'still unsaved, confirmed: the work is discarded',
      savedAfterMs: undefined,
      asks: true,
      answer: true,
      out: true,
    },
    {
      name: 'still unsaved, cancelled: signed in, work kept',
      savedAfterMs: undefined,
      asks: true,
      answer: false,
      out: false,
    },
  ])('$name', async ({ savedAfterMs, asks, answer, out }) => {
    const unsaved = work(savedAfterMs);
    const letGo = workLetGo(unsaved);
    // Said at once, before anything is waited for: the person sees why nothing else happens.
    if (savedAfterMs !== 0) {
      expect(DialogStore.dialog).toMatchObject({ title: 'Saving your changes…', waiting: true });
    }
    await vi.advanceTimersByTimeAsync(SAVE_BEFORE_SIGN_OUT_MS);
    if (asks) {
      expect(DialogStore.dialog).toMatchObject({
        title: "Some changes aren't saved yet",
        message: 'Signing out now discards them.',
        confirm: { label: 'Sign Out', destructive: true },
      });
      expect(DialogStore.dialog?.confirm?.cancelLabel).toBeUndefined();
      expect(DialogStore.dialog?.waiting).toBeUndefined();
      closeDialog(answer);
    } else {
      expect(DialogStore.dialog).toBeNull();
    }
    expect(await letGo).toBe(out);
    expect(unsaved.state.discarded).toBe(out);
    // A save waiting to be retried was sent at once rather than after its wait.
    if (savedAfterMs !== 0) expect(unsaved.state.hurried).toBe(1);
  });

  it('cancelled while saving: signed in, work kept, no question follows', async () => {
    const unsaved = work(undefined);
    const letGo = workLetGo(unsaved);
    closeDialog(false);
    expect(await letGo).toBe(false);
    await vi.advanceTimersByTimeAsync(SAVE_BEFORE_SIGN_OUT_MS);
    expect(DialogStore.dialog).toBeNull();
    expect(unsaved.state.discarded).toBe(false);
  });

  it.each([true, false])(
    'only work it cannot send: asks at once, without waiting (answered %s)',
    async (answer) => {
      const unsaved = work(0, true);
      const letGo = workLetGo(unsaved);
      expect(DialogStore.dialog).toMatchObject({ title: "Some changes aren't saved yet" });
      closeDialog(answer);
      expect(await letGo).toBe(answer);
      expect(unsaved.state.discarded).toBe(answer);
    },
  );

  it.each([
    { name: 'a refusal told meanwhile waits behind it', other: () => showHeldAlert('Refused', '') },
    { name: 'an alert shown meanwhile puts it back in line', other: () => showAlert('Error', '') },
  ])('the question is never lost: $name; Sign Out still ends', async ({ other }) => {
    const letGo = workLetGo(work(undefined));
    await vi.advanceTimersByTimeAsync(SAVE_BEFORE_SIGN_OUT_MS);
    const told = other();
    if (DialogStore.dialog?.title !== "Some changes aren't saved yet") closeDialog(true);
    expect(DialogStore.dialog?.title).toBe("Some changes aren't saved yet");
    closeDialog(true);
    expect(await letGo).toBe(true);
    // Whatever came meanwhile is shown once the question is answered.
    if (DialogStore.dialog) closeDialog(true);
    await told;
  });

  it.each([false, true])(
    'the session ends meanwhile (while saving: %s): the question goes, Sign Out ends',
    async (whileSaving) => {
      let end = () => undefined as void;
      const ended = new Promise<void>((done) => (end = done));
      const unsaved = work(undefined);
      const letGo = workLetGo(unsaved, SAVE_BEFORE_SIGN_OUT_MS, ended);
      if (!whileSaving) await vi.advanceTimersByTimeAsync(SAVE_BEFORE_SIGN_OUT_MS);
      end();
      expect(await letGo).toBe(false);
      expect([DialogStore.dialog, DialogStore.line, unsaved.state.discarded]).toEqual([
        null,
        [],
        false,
      ]);
    },
  );

  it('signs out at once when no work was ever started', async () => {
    expect(await workLetGo(undefined)).toBe(true);
  });
});
