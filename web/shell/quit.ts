// The program is quitting (the menu's Quit, its key, or the system ending it): the shell gives
// the page a bounded moment, about two seconds, to keep its work before the window goes.
import { isShell } from './bridge.ts';

/**
 * Runs `handler` when the program quits and waits for what it gives, within the shell's bound;
 * gives the function that takes it away again. Outside the shell nothing calls it.
 */
export function onQuit(handler: () => Promise<void> | void): () => void {
  if (!isShell()) return () => undefined;
  return window.__KELDRIN__!.onQuit(handler);
}
