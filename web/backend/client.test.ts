import { describe, expect, it } from 'vitest';
import { BackendClient } from './client.ts';
import { sessionKey, sessionKeyFor } from './settings.ts';

describe('session key', () => {
  it.each([
    ['https://abcdefghij.supabase.co', 'sb-abcdefghij-auth-token'],
    ['http://127.0.0.1:54321', 'sb-127-auth-token'],
    ['https://abcdefghij.supabase.co/', 'sb-abcdefghij-auth-token'],
  ])('%s gives %s', (url, key) => {
    expect(sessionKeyFor(url)).toBe(key);
  });

  it('is the key the client stores its session under', () => {
    expect((BackendClient.auth as unknown as { storageKey: string }).storageKey).toBe(sessionKey);
  });
});
