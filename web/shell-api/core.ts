// The page side of the shell's script interface: the core command call and the callback table.
//
// Contract with the native window shell (platform/shell):
// - At document start the shell injects `window.__KELDRIN__` with `invoke(cmd, args)`, which
//   sends `{cmd, args}` through the script message handler and resolves with the command's JSON
//   answer or rejects with its error text.
// - Anything the shell pushes into the page (events, progress channels) goes through callbacks
//   the page registers here: the page hands the shell a numeric callback id in a command's
//   arguments, and the shell later runs `window.__KELDRIN__.runCallback(id, value)`. The page
//   installs `runCallback` itself; the shell only calls it. A value for an id that is no longer
//   registered is dropped.

export interface KeldrinBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  runCallback?: (id: number, value: unknown) => void;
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

const callbacks = new Map<number, (value: unknown) => void>();
let nextCallbackId = 1;

function installRunCallback(target: KeldrinBridge): void {
  target.runCallback = (id, value) => {
    callbacks.get(id)?.(value);
  };
}

/** Registers a callback the shell may run by id; returns the id. */
export function registerCallback(callback: (value: unknown) => void): number {
  const target = bridge();
  if (!target.runCallback) installRunCallback(target);
  const id = nextCallbackId++;
  callbacks.set(id, callback);
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}
