// The page side of the shell's script interface: the core command call and the callback table.
//
// Contract with the native window shell (platform/shell):
// - At document start the shell injects `window.__KELDRIN__` with `invoke(cmd, args)`, which
//   sends `{cmd, args}` through the script message handler and resolves with the command's JSON
//   answer or rejects with its error text.
// - Anything the shell pushes into the page (events, progress channels) reaches callbacks the
//   page registers on the bridge object: `transformCallback(fn)` gives the callback's numeric
//   id, which the page hands to the shell in a command's arguments; the shell later runs
//   `deliver([ids], value)`, and `unregisterCallback(id)` drops the callback (values for ids
//   no longer registered are skipped).
// - Before the program quits, the shell runs `runQuitHandlers()` and waits a bounded moment
//   (about two seconds) for it to settle; `onQuit(handler)` adds a handler and gives the
//   function that takes it away again.

export interface KeldrinBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  deliver(ids: number[], value: unknown): void;
  onQuit(handler: () => unknown): () => void;
  runQuitHandlers(): Promise<null>;
}

declare global {
  interface Window {
    __KELDRIN__?: KeldrinBridge;
  }
}

function bridge(): KeldrinBridge {
  const found = typeof window === 'undefined' ? undefined : window.__KELDRIN__;
  if (!found) throw new Error('The native shell is not available');
  return found;
}

/** Calls a shell command; the answer and the failure come through unchanged. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Registers a callback the shell may run by id; returns the id. */
export function registerCallback(callback: (value: unknown) => void): number {
  return bridge().transformCallback(callback);
}

export function unregisterCallback(id: number): void {
  window.__KELDRIN__?.unregisterCallback(id);
}
