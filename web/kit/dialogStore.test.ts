import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DialogStore,
  closeDialog,
  dialogVersion,
  holdConfirm,
  showAlert,
  showHeldAlert,
  showConfirm,
  showToast,
  subscribeDialogs,
} from './dialogStore.ts';

const deleteQuestion = {
  title: 'Delete moment?',
  message: 'This cannot be undone.',
  confirmLabel: 'Delete',
  destructive: true,
};

// Settles whatever can settle now; a promise still pending afterwards never answered.
async function state<T>(promise: Promise<T>): Promise<{ settled: boolean; value?: T }> {
  const pending = Symbol('pending');
  const value = await Promise.race([promise, new Promise((r) => setTimeout(() => r(pending), 0))]);
  return value === pending ? { settled: false } : { settled: true, value: value as T };
}

beforeEach(() => {
  DialogStore.line = [];
  if (DialogStore.dialog) closeDialog(false);
  DialogStore.listeners.clear();
});

describe('dialogs', () => {
  it.each([
    [true, true],
    [false, false],
  ])('a confirmation answered %s gives %s', async (answer, result) => {
    const asked = showConfirm(deleteQuestion);
    expect(DialogStore.dialog).toMatchObject({
      title: 'Delete moment?',
      message: 'This cannot be undone.',
      confirm: { label: 'Delete', destructive: true },
    });
    expect(DialogStore.dialog?.confirm).not.toHaveProperty('cancelLabel');
    closeDialog(answer);
    expect(DialogStore.dialog).toBeNull();
    await expect(asked).resolves.toBe(result);
  });

  it('keeps a given cancel label', () => {
    void showConfirm({ ...deleteQuestion, cancelLabel: 'Not now' });
    expect(DialogStore.dialog?.confirm?.cancelLabel).toBe('Not now');
  });

  it.each([true, false])('an alert settles with no value whichever way it goes (%s)', async (a) => {
    const told = showAlert('Error', 'Network down');
    expect(DialogStore.dialog).toMatchObject({ title: 'Error', message: 'Network down' });
    expect(DialogStore.dialog?.confirm).toBeUndefined();
    closeDialog(a);
    await expect(state(told)).resolves.toEqual({ settled: true, value: undefined });
  });

  it('replaces an open confirmation; its caller never continues', async () => {
    const confirmation = showConfirm(deleteQuestion);
    const alert = showAlert('Error', 'Upload failed');
    expect(DialogStore.dialog?.title).toBe('Error');
    closeDialog(true);
    await expect(state(alert)).resolves.toEqual({ settled: true, value: undefined });
    await expect(state(confirmation)).resolves.toEqual({ settled: false });
    // A later close has nothing to answer.
    closeDialog(true);
    await expect(state(confirmation)).resolves.toEqual({ settled: false });
  });

  it('answers only after the store has let go and told its listeners', async () => {
    const seen: Array<string | null> = [];
    subscribeDialogs(() => seen.push(DialogStore.dialog?.title ?? null));
    const asked = showConfirm(deleteQuestion).then((answer) => {
      seen.push(`answered ${answer}`);
    });
    closeDialog(true);
    await asked;
    expect(seen).toEqual(['Delete moment?', null, 'answered true']);
  });
});

describe('held dialogs: never replaced unseen', () => {
  const titles = () => [DialogStore.dialog?.title, ...DialogStore.line.map((d) => d.title)];

  it.each([
    {
      name: 'refusals told together are shown one after another, in order',
      steps: () => [showHeldAlert('First', ''), showHeldAlert('Second', '')],
      seen: [['First', 'Second'], ['Second'], [undefined]],
    },
    {
      name: 'a refusal waits behind an open confirmation instead of replacing it',
      steps: () => [showConfirm(deleteQuestion), showHeldAlert('Refused', '')],
      seen: [['Delete moment?', 'Refused'], ['Refused'], [undefined]],
    },
    {
      name: 'a plain dialog replacing a held one puts it back at the front of the line',
      steps: () => [showHeldAlert('Refused', ''), showAlert('Error', 'Upload failed')],
      seen: [['Error', 'Refused'], ['Refused'], [undefined]],
    },
  ])('$name', async ({ steps, seen }) => {
    const answers: Promise<unknown>[] = steps();
    for (const expected of seen) {
      expect(titles()).toEqual(expected);
      closeDialog(true);
    }
    for (const answer of answers)
      await expect(state(answer)).resolves.toMatchObject({ settled: true });
  });

  it('a held question can be reworded while it waits, and answers once', async () => {
    const question = holdConfirm({ ...deleteQuestion, title: 'Saving…', waiting: true });
    expect(DialogStore.dialog).toMatchObject({ title: 'Saving…', waiting: true, held: true });
    question.update(deleteQuestion);
    expect(DialogStore.dialog).toMatchObject({ title: 'Delete moment?' });
    expect(DialogStore.dialog?.waiting).toBeUndefined();
    closeDialog(true);
    await expect(question.answer).resolves.toBe(true);
  });

  it('a held question taken back leaves the screen to the next in line, unanswered', async () => {
    const question = holdConfirm(deleteQuestion);
    void showHeldAlert('Refused', '');
    question.withdraw();
    expect(titles()).toEqual(['Refused']);
    await expect(state(question.answer)).resolves.toEqual({ settled: false });
  });
});

describe('toasts', () => {
  it('numbers toasts and keeps only the latest, apart from the dialog', () => {
    const before = DialogStore.toastCounter;
    showToast('Link copied');
    expect(DialogStore.toast).toEqual({ id: before + 1, message: 'Link copied' });
    void showConfirm(deleteQuestion);
    showToast('Invite sent', 'icon');
    expect(DialogStore.toast).toEqual({ id: before + 2, message: 'Invite sent', icon: 'icon' });
    expect(DialogStore.dialog?.title).toBe('Delete moment?');
    closeDialog(false);
    expect(DialogStore.toast?.id).toBe(before + 2);
  });
});

describe('notification', () => {
  it('raises the version once per change and calls listeners in order', () => {
    const calls: string[] = [];
    const first = vi.fn(() => calls.push(`first ${dialogVersion()}`));
    const v0 = dialogVersion();
    const dropFirst = subscribeDialogs(first);
    subscribeDialogs(() => calls.push(`second ${dialogVersion()}`));
    showToast('one');
    expect(calls).toEqual([`first ${v0 + 1}`, `second ${v0 + 1}`]);
    dropFirst();
    closeDialog(false); // nothing open: still a change of the store
    expect(dialogVersion()).toBe(v0 + 2);
    expect(first).toHaveBeenCalledTimes(1);
  });
});
