// The page's data layer against a running keldrin-services: test users with real client
// library instances, each counting the requests it sends. The modules' one backend client is
// replaced (vi.mock of backend/client.ts) by the proxy of backendProxy.ts, which `actAs`
// points at a user's client.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { createMoment, loadMoment, newMomentRow, updateMoment } from '../moments/moments.ts';
import type { Moment } from '../backend/records.ts';
import { actAsClient } from './backendProxy';
import { madeBeforeAll, signIn, uniquePhone, type RunningServices } from './services';

export interface TestUser {
  client: SupabaseClient;
  userId: string;
  phone: string;
  /** Addresses of the requests this user's client sent, in order. */
  requests: string[];
}

export function actAs(user: TestUser): void {
  actAsClient(user.client);
}

/** Signs a new phone number in and gives a client library instance holding its session. */
export async function newUser(services: RunningServices): Promise<TestUser> {
  const signedIn = await signIn(services, uniquePhone());
  const requests: string[] = [];
  const client = createClient(services.backendUrl, services.anonKey, {
    auth: { autoRefreshToken: false, persistSession: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
    global: {
      fetch: (input, init) => {
        requests.push(String(input instanceof Request ? input.url : input));
        return fetch(input, init);
      },
    },
  });
  const { error } = await client.auth.setSession({
    access_token: signedIn.accessToken,
    refresh_token: signedIn.refreshToken,
  });
  if (error) throw error;
  requests.length = 0;
  return { client, userId: signedIn.userId, phone: signedIn.phone, requests };
}

/** A new test user, signed in before the file's tests. */
export function testUserForFile(services: RunningServices): TestUser {
  return madeBeforeAll('the test user', () => newUser(services));
}

/**
 * A moment of `user` (who then acts) with a title, created as the page does and loaded once,
 * so the creation cache no longer answers for it.
 */
export async function momentOf(user: TestUser, title: string): Promise<Moment> {
  actAs(user);
  const moment = await createMoment(newMomentRow(user.userId));
  await loadMoment(moment.id);
  return updateMoment(moment.id, { title });
}
