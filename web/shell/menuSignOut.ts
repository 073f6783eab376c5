// The Sign Out item of the application menu reaches the page as the shell event
// "menu-sign-out".
import { isShell } from './bridge.ts';

export const menuSignOutEvent = 'menu-sign-out';

/**
 * Calls `handler` for each Sign Out from the menu; gives the stop function. A stop that comes
 * while the subscription is still being set up takes effect the moment it exists.
 */
export function listenForMenuSignOut(handler: () => void): () => void {
  if (!isShell()) return () => undefined;
  let remove: (() => void) | undefined;
  let stopped = false;
  void import('./api/event.ts')
    .then(({ listen }) => listen(menuSignOutEvent, () => handler()))
    .then((unlisten) => {
      if (stopped) unlisten();
      else remove = unlisten;
    });
  return () => {
    stopped = true;
    remove?.();
  };
}
