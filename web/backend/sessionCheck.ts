// What a refused access token means. The services may have ended the session behind the page's
// back (removed at the server, or its renewal token refused as reused after a lost reply) while
// the token still looks valid here, so the client never renews it by itself. A 401 asks for one
// renewal per refused token; when the services refuse that too, the session has ended: it is
// forgotten on this device, which shows the sign-in screen. Unsaved work is not touched here.
import { isAuthApiError, type SupabaseClient } from '@supabase/supabase-js';

type Auth = Pick<SupabaseClient['auth'], 'getSession' | 'refreshSession' | 'signOut'>;

/** Gives the function to call with the access token of each request refused with 401. */
export function sessionChecker(auth: Auth): (refusedToken: string) => Promise<void> {
  let running: Promise<void> | undefined;
  // Tokens already renewed from (or found to belong to an ended session): a second refusal of
  // the same token, from requests that went out before the renewal, asks nothing again.
  const checked = new Set<string>();

  const check = async (refusedToken: string) => {
    const { data } = await auth.getSession();
    // Renewed or signed out meanwhile: the refused token is not the session's any more.
    if (data.session?.access_token !== refusedToken) return;
    const { error } = await auth.refreshSession();
    // No answer (an outage, a time-out, a 5xx): the session may be fine; the next 401 asks again.
    if (!error) return;
    if (!isAuthApiError(error) || error.status >= 500) {
      checked.delete(refusedToken);
      return;
    }
    await auth.signOut({ scope: 'local' });
  };

  return (refusedToken) => {
    if (running || checked.has(refusedToken)) return running ?? Promise.resolve();
    checked.add(refusedToken);
    running = check(refusedToken)
      .catch((error: unknown) => {
        checked.delete(refusedToken);
        console.warn('[session] checking a refused session failed:', error);
      })
      .finally(() => {
        running = undefined;
      });
    return running;
  };
}
