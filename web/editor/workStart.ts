// Whether the page has taken what earlier runs kept before any editor opens a moment: an
// editor that opened first would start its own saver from the server's older text, and the
// kept work would be laid after it (or lost) later. Tiny, so that the root can say "starting"
// before the unsaved work's code has loaded.
import { useSyncExternalStore } from 'react';

type State = 'none' | 'starting' | 'ready';

let state: State = 'none';
const listeners = new Set<() => void>();

function set(next: State): void {
  if (next === state) return;
  state = next;
  for (const listener of [...listeners]) listener();
}

/** The signed-in person's unsaved work is being started: editors wait for it. */
export function unsavedWorkStarting(): void {
  set('starting');
}

/** What earlier runs kept is taken and handed to its savers: editors may open. */
export function unsavedWorkReady(): void {
  set('ready');
}

/** Nobody's work runs (signed out, or a part of the page shown on its own). */
export function unsavedWorkStopped(): void {
  set('none');
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
};

/** False while kept work is still being taken over. */
export function useUnsavedWorkSettled(): boolean {
  return useSyncExternalStore(subscribe, () => state !== 'starting');
}
