// Stands in for the page's BackendClient in suites against keldrin-services: every use goes to
// the client of the user the test acts as. Kept apart from the data modules, so that the
// vi.mock factory that loads it does not load them (they import the mocked client).
import type { SupabaseClient } from '@supabase/supabase-js';

let current: SupabaseClient | undefined;

export const backendClientProxy = new Proxy({} as SupabaseClient, {
  get(_target, property) {
    if (!current) throw new Error('no test user is acting: call actAs first');
    const value: unknown = Reflect.get(current, property, current);
    return typeof value === 'function' ? value.bind(current) : value;
  },
});

/** The module as the suites' mock of backend/client.ts gives it. */
export const BackendClient = backendClientProxy;

export function actAsClient(client: SupabaseClient): void {
  current = client;
}
