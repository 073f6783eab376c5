// The page's one backend client, created when the page's script loads. Its session lives in
// the keychain (through the secure storage adapter), so the one-time move of a session out of
// web storage happens at page start.
import { createClient } from '@supabase/supabase-js';
import { SecureStorageAdapter } from '../shell/secureStorage.ts';
import type { Database } from './contract.ts';
import { anonKey, backendUrl, sessionKey } from './settings.ts';

export const BackendClient = createClient<Database>(backendUrl, anonKey, {
  auth: {
    storage: SecureStorageAdapter,
    storageKey: sessionKey,
    autoRefreshToken: true,
    persistSession: true,
    detectSessionInUrl: false,
    flowType: 'implicit',
  },
});

export type BackendClientType = typeof BackendClient;
