// The page's data layer against a running keldrin-services: the modules' one backend client
// is replaced (vi.mock of data/backendClient.ts) by a proxy to a real client library instance
// of the user the test acts as, and every request that instance sends is counted.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { signIn, uniquePhone, type RunningServices } from './services';

export interface TestUser {
  client: SupabaseClient;
  userId: string;
  phone: string;
  /** Addresses of the requests this user's client sent, in order. */
  requests: string[];
}

let current: SupabaseClient | undefined;

/** Stands in for the page's BackendClient: every use goes to the current user's client. */
export const backendClientProxy = new Proxy({} as SupabaseClient, {
  get(_target, property) {
    if (!current) throw new Error('no test user is acting: call actAs first');
    const value: unknown = Reflect.get(current, property, current);
    return typeof value === 'function' ? value.bind(current) : value;
  },
});

export function actAs(user: TestUser): void {
  current = user.client;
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
