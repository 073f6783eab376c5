// The root's view of the login session: undefined until the stored session has been read (or
// a change arrived first), then the session or null.
import { useEffect, useState } from 'react';
import { onSessionChange, readSession, type Session } from '../session/session.ts';
import type { SessionHint } from './firstScreen.ts';

export type SessionState = Session | null | undefined;

/**
 * When the shell said no session is stored, there is none from the first frame (the sign-in
 * screen stays up); the stored read still decides, as it does after any other hint.
 */
export function useSession(hint: SessionHint = 'unknown'): SessionState {
  const [session, setSession] = useState<SessionState>(hint === 'none' ? null : undefined);
  useEffect(() => {
    let live = true;
    // Whichever answers first ends the unknown state; a change that came first wins over a
    // stored read that answers after it.
    let changed = false;
    const stop = onSessionChange((next) => {
      changed = true;
      setSession(next);
    });
    // A failed read (a keychain that is locked, missing or never answers) means no session
    // can be had: the sign-in screen. The client announces nothing after a failed read of
    // its storage, so waiting for it would leave the window blank for good.
    readSession().then(
      (stored) => {
        if (live && !changed) setSession(stored);
      },
      () => {
        if (live && !changed) setSession(null);
      },
    );
    return () => {
      live = false;
      stop();
    };
  }, []);
  return session;
}
