// The page's one backend client, created when the page's script loads. Its session lives in
// the keychain (through the secure storage adapter), so the one-time move of a session out of
// web storage happens at page start. Every request it makes has a time limit, and a refused
// access token has the session checked with the services.
import { createClient } from '@supabase/supabase-js';
import { SecureStorageAdapter } from '../shell/secureStorage.ts';
import type { Database } from './contract.ts';
import { sessionChecker } from './sessionCheck.ts';
import { anonKey, backendUrl, sessionKey } from './settings.ts';
import { timedFetch } from './timedFetch.ts';

export const BackendClient = createClient<Database>(backendUrl, anonKey, {
  auth: {
    storage: SecureStorageAdapter,
    storageKey: sessionKey,
    autoRefreshToken: true,
    persistSession: true,
    detectSessionInUrl: false,
    flowType: 'implicit',
  },
  global: { fetch: timedFetch(undefined, { onUnauthorized: (token) => void checkSession(token) }) },
});

const checkSession = sessionChecker(BackendClient.auth);

export type BackendClientType = typeof BackendClient;
