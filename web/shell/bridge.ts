// The page's one road into the native shell. Its script interfaces beyond the command call are
// loaded on first use, so a page in a plain browser never loads them and the first paint never
// waits for them; the command call itself is a few lines, and the page's first keychain read
// must not wait for one more module to load.
import { invoke } from './api/core.ts';

/** True inside the native shell: its bridge object is on the page. */
export function isShell(): boolean {
  return typeof window !== 'undefined' && window.__KELDRIN__ !== undefined;
}

/** Calls a native command; its answer or its failure comes through unchanged. */
export async function invokeShell<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return invoke<T>(command, args);
}

/** The window's minimum height never changes; only the width follows the sidebar. */
const minHeight = 600;

/** Sets the window's minimum width in logical pixels; window failures reach the caller. */
export async function setWindowMinWidth(width: number): Promise<void> {
  if (!isShell()) return;
  const [{ setMinSize }, { LogicalSize }] = await Promise.all([
    import('./api/window.ts'),
    import('./api/dpi.ts'),
  ]);
  await setMinSize(new LogicalSize(width, minHeight));
}
