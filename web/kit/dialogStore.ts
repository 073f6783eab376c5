// The page's one dialog and one toast. Any view asks through the three functions below; the
// one mounted `DialogHost` draws what the store holds. A newer request replaces the older one,
// and a replaced dialog never answers: its caller simply never continues.
import type { ReactNode } from 'react';

export interface DialogSpec {
  title: string;
  message: string;
  /** Present only for a confirmation. */
  confirm?: { label: string; destructive: boolean; cancelLabel?: string };
  resolve: (answer: boolean) => void;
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
  toastCounter: number;
  version: number;
  listeners: Set<() => void>;
}

export const DialogStore: DialogState = {
  dialog: null,
  toast: null,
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

export function showConfirm(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    DialogStore.dialog = {
      title: options.title,
      message: options.message,
      confirm: {
        label: options.confirmLabel,
        destructive: options.destructive,
        ...(options.cancelLabel === undefined ? {} : { cancelLabel: options.cancelLabel }),
      },
      resolve,
    };
    notify();
  });
}

export function showAlert(title: string, message: string): Promise<void> {
  return new Promise((resolve) => {
    DialogStore.dialog = { title, message, resolve: () => resolve() };
    notify();
  });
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
  DialogStore.dialog = null;
  notify();
  taken?.resolve(answer);
}
