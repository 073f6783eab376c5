import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeDialog, DialogStore } from '../kit/dialogStore.ts';
import { SAVE_BEFORE_SIGN_OUT_MS, workLetGo, type WorkAtSignOut } from './signOut.ts';

/** Unsaved work that reaches the server after `savedAfterMs`, or never. */
function work(savedAfterMs: number | undefined) {
  const listeners = new Set<() => void>();
  const state = { pending: savedAfterMs !== 0, hurried: 0, discarded: false };
  const unsaved: WorkAtSignOut & { state: typeof state } = {
    state,
    get pending() {
      return state.pending;
    },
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
    await vi.advanceTimersByTimeAsync(SAVE_BEFORE_SIGN_OUT_MS);
    if (asks) {
      expect(DialogStore.dialog).toMatchObject({
        title: "Some changes aren't saved yet",
        message: 'Signing out now discards them.',
        confirm: { label: 'Sign Out', destructive: true },
      });
      expect(DialogStore.dialog?.confirm?.cancelLabel).toBeUndefined();
      closeDialog(answer);
    } else {
      expect(DialogStore.dialog).toBeNull();
    }
    expect(await letGo).toBe(out);
    expect(unsaved.state.discarded).toBe(out);
    // A save waiting to be retried was sent at once rather than after its wait.
    if (savedAfterMs !== 0) expect(unsaved.state.hurried).toBe(1);
  });

  it('signs out at once when no work was ever started', async () => {
    expect(await workLetGo(undefined)).toBe(true);
  });
});
