// The page's one dialog and one toast. Any view asks through the functions below; the one
// mounted `DialogHost` draws what the store holds. A newer request replaces the older one,
// and a replaced dialog never answers: its caller simply never continues. A held dialog (one
// the person must see, or a question a flow waits on) is never dropped that way: it waits its
// turn behind an open dialog, and one replaced goes back to the front of the line.
import type { ReactNode } from 'react';

export interface DialogSpec {
  title: string;
  message: string;
  /** Present only for a confirmation. */
  confirm?: { label: string; destructive: boolean; cancelLabel?: string };
  resolve: (answer: boolean) => void;
  /** Never replaced unseen: it waits while another dialog is open. */
  held?: boolean;
  /** Work is under way: only the cancel button is offered, the question comes later. */
  waiting?: boolean;
}

export interface ToastSpec {
  id: number;
  message: string;
  icon?: ReactNode;
}

export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel: string;
  destructive: boolean;
  cancelLabel?: string;
}

interface DialogState {
  dialog: DialogSpec | null;
  toast: ToastSpec | null;
  /** Held dialogs waiting for the one on screen to go, the next first. */
  line: DialogSpec[];
  toastCounter: number;
  version: number;
  listeners: Set<() => void>;
}

export const DialogStore: DialogState = {
  dialog: null,
  toast: null,
  line: [],
  toastCounter: 0,
  version: 0,
  listeners: new Set(),
};

function notify(): void {
  DialogStore.version += 1;
  for (const listener of [...DialogStore.listeners]) listener();
}

export function subscribeDialogs(listener: () => void): () => void {
  // Wrapped so that one callback subscribed twice is still called twice, in order.
  const entry = () => listener();
  DialogStore.listeners.add(entry);
  return () => {
    DialogStore.listeners.delete(entry);
  };
}

export function dialogVersion(): number {
  return DialogStore.version;
}

/** Puts `spec` on screen now; a held dialog it replaces waits to be shown again. */
function present(spec: DialogSpec): void {
  const shown = DialogStore.dialog;
  if (shown?.held && shown !== spec) DialogStore.line.unshift(shown);
  DialogStore.dialog = spec;
  notify();
}

/** Shows a held dialog now when none is open, else after those before it. */
function enqueue(spec: DialogSpec): void {
  if (DialogStore.dialog) DialogStore.line.push(spec);
  else present(spec);
}

function confirmSpec(options: ConfirmOptions, resolve: (answer: boolean) => void): DialogSpec {
  return {
    title: options.title,
    message: options.message,
    confirm: {
      label: options.confirmLabel,
      destructive: options.destructive,
      ...(options.cancelLabel === undefined ? {} : { cancelLabel: options.cancelLabel }),
    },
    resolve,
  };
}

export function showConfirm(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => present(confirmSpec(options, resolve)));
}

export function showAlert(title: string, message: string): Promise<void> {
  return new Promise((resolve) => present({ title, message, resolve: () => resolve() }));
}

/** An alert the person must read: shown once no other dialog is open, never dropped. */
export function showHeldAlert(title: string, message: string): Promise<void> {
  return new Promise((resolve) =>
    enqueue({ title, message, resolve: () => resolve(), held: true }),
  );
}

/** A held confirmation that its caller may reword while it waits, or take back unanswered. */
export interface HeldConfirm {
  /** The person's answer; never settles when the question is taken back. */
  readonly answer: Promise<boolean>;
  /** Shows other words in its place (wherever it is in line), keeping its answer. */
  update(options: ConfirmOptions & { waiting?: boolean }): void;
  /** Takes the question away unanswered, from the screen or from the line. */
  withdraw(): void;
  /** Answers false for the person, as if they had cancelled (the question was taken away). */
  cancel(): void;
}

/** A confirmation that is never replaced unseen: it waits its turn, and answers once. */
export function holdConfirm(options: ConfirmOptions & { waiting?: boolean }): HeldConfirm {
  let resolve: (answer: boolean) => void = () => undefined;
  const answer = new Promise<boolean>((settle) => {
    resolve = settle;
  });
  const make = (next: ConfirmOptions & { waiting?: boolean }): DialogSpec => ({
    ...confirmSpec(next, resolve),
    held: true,
    ...(next.waiting ? { waiting: true } : {}),
  });
  let spec = make(options);
  enqueue(spec);
  return {
    answer,
    update(next) {
      const old = spec;
      spec = make(next);
      const queued = DialogStore.line.indexOf(old);
      if (queued >= 0) DialogStore.line[queued] = spec;
      else if (DialogStore.dialog === old) {
        DialogStore.dialog = spec;
        notify();
      }
    },
    cancel() {
      resolve(false);
    },
    withdraw() {
      const queued = DialogStore.line.indexOf(spec);
      if (queued >= 0) DialogStore.line.splice(queued, 1);
      else if (DialogStore.dialog === spec) {
        DialogStore.dialog = DialogStore.line.shift() ?? null;
        notify();
      }
    },
  };
}

export function showToast(message: string, icon?: ReactNode): void {
  DialogStore.toastCounter += 1;
  DialogStore.toast = {
    id: DialogStore.toastCounter,
    message,
    ...(icon === undefined ? {} : { icon }),
  };
  notify();
}

/** Answers the open dialog (if any) after the store has let go of it. */
export function closeDialog(answer: boolean): void {
  const taken = DialogStore.dialog;
  DialogStore.dialog = DialogStore.line.shift() ?? null;
  notify();
  taken?.resolve(answer);
}
