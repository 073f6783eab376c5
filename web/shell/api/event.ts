// Events from the shell (such as "menu-sign-out").
//
// `plugin:event|listen` takes `{event, handler}` (handler: a callback id from core.ts) and
// answers the subscription's numeric id; the shell then runs the callback with
// `{event, id, payload}` for each event. `plugin:event|unlisten` takes `{event, eventId}`.
import { invoke, registerCallback, unregisterCallback } from './core.ts';

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

export async function listen<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): Promise<UnlistenFn> {
  const callbackId = registerCallback((value) => handler(value as ShellEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, handler: callbackId });
  } catch (error) {
    unregisterCallback(callbackId);
    throw error;
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    // The handler stops at once; the shell's side is dropped in the background.
    unregisterCallback(callbackId);
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => undefined);
  };
}
