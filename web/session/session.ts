// The login session as the page root sees it: the backend client's stored session, its changes,
// and signing out on this device only.
import type { Session } from '@supabase/supabase-js';
import { BackendClient } from '../backend/client.ts';

export type { Session };

/**
 * The stored session (read through the secure storage adapter), or null when there is none.
 * Throws when the read fails: that is not the same as being signed out.
 */
export async function readSession(): Promise<Session | null> {
  const { data, error } = await BackendClient.auth.getSession();
  if (error) throw error;
  return data.session;
}

/** Calls `listener` with the session of every sign-in, token refresh and sign-out. */
export function onSessionChange(listener: (session: Session | null) => void): () => void {
  const { data } = BackendClient.auth.onAuthStateChange((_event, session) => listener(session));
  return () => data.subscription.unsubscribe();
}

/** Forgets the session on this device; other devices of the account stay signed in. */
export async function signOutLocally(): Promise<void> {
  await BackendClient.auth.signOut({ scope: 'local' });
}
