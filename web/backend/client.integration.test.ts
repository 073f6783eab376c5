// @vitest-environment jsdom
// The page's backend client against a running keldrin-services when the services stop
// honouring its session, and a request the services take and never answer.
import { createServer, type Server, type Socket } from 'node:net';
import { createClient } from '@supabase/supabase-js';
import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { servicesForFile, signIn, uniquePhone } from '../test-support/services.ts';
import { timedFetch } from './timedFetch.ts';

const services = servicesForFile();
const clients: Array<{ auth: { stopAutoRefresh(): Promise<void> } }> = [];

afterAll(async () => {
  await Promise.all(clients.map((client) => client.auth.stopAutoRefresh()));
});

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
});

// The page's client as a fresh page makes it, pointed at these services.
async function pageClient() {
  const real = await vi.importActual<typeof import('./settings.ts')>('./settings.ts');
  vi.doMock('./settings.ts', () => ({
    ...real,
    backendUrl: services.backendUrl,
    anonKey: services.anonKey,
    functionsBaseUrl: `${services.backendUrl}/functions/v1`,
    sessionKey: real.sessionKeyFor(services.backendUrl),
  }));
  const { BackendClient } = await import('./client.ts');
  clients.push(BackendClient);
  return BackendClient;
}

// A page signed in as a new person: the tokens a sign-in gave, applied as the page applies them.
async function signedInPage() {
  const person = await signIn(services, uniquePhone());
  await person.client.auth.stopAutoRefresh();
  const client = await pageClient();
  const { error } = await client.auth.setSession({
    access_token: person.accessToken,
    refresh_token: person.refreshToken,
  });
  if (error) throw error;
  const events: string[] = [];
  client.auth.onAuthStateChange((event) => events.push(event));
  return { client, person, events };
}

const logout = (accessToken: string) =>
  fetch(`${services.backendUrl}/auth/v1/logout?scope=local`, {
    method: 'POST',
    headers: { apikey: services.anonKey, Authorization: `Bearer ${accessToken}` },
  });

// The page's stored session, as its client keeps it in web storage outside the shell.
const storedKey = () => Object.keys(localStorage).find((key) => key.endsWith('-auth-token'))!;

describe('a session the services refuse', () => {
  it.each([
    {
      name: 'removed at the server: the renewal is refused too, and the session ends here',
      spoil: (accessToken: string) => logout(accessToken),
      signedIn: false,
    },
    {
      name: 'a token refused while the session lives: renewed once, still signed in',
      // A signature the services cannot verify stands for any token they no longer take.
      spoil: async () => {
        const stored = JSON.parse(localStorage.getItem(storedKey())!) as { access_token: string };
        stored.access_token = `${stored.access_token.slice(0, -6)}AAAAAA`;
        localStorage.setItem(storedKey(), JSON.stringify(stored));
      },
      signedIn: true,
    },
  ])('$name', async ({ spoil, signedIn }) => {
    const { client, person, events } = await signedInPage();
    await spoil(person.accessToken);
    const refused = await client.from('moments').select('id').limit(1);
    expect(refused.status).toBe(401);
    if (signedIn) {
      await expect.poll(() => events.includes('TOKEN_REFRESHED')).toBe(true);
      const again = await client.from('moments').select('id').limit(1);
      expect(again.error).toBeNull();
      expect(events).not.toContain('SIGNED_OUT');
    } else {
      await expect.poll(() => events.includes('SIGNED_OUT')).toBe(true);
      expect((await client.auth.getSession()).data.session).toBeNull();
    }
  });
});

describe('a request the services never answer', () => {
  let hung: Server;
  const held = new Set<Socket>();
  afterAll(async () => {
    for (const socket of held) socket.destroy();
    await new Promise((done) => hung.close(done));
  });

  it('is abandoned as a network failure, and the next request is sent', async () => {
    hung = createServer((socket) => void held.add(socket));
    await new Promise<void>((done) => hung.listen(0, '127.0.0.1', () => done()));
    const port = (hung.address() as { port: number }).port;
    const client = createClient(`http://127.0.0.1:${port}`, services.anonKey, {
      auth: { persistSession: false, autoRefreshToken: false },
      global: { fetch: timedFetch(undefined, { limitMs: 300 }) },
    });
    const first = await client.from('moments').select('id');
    expect(first.data).toBeNull();
    // No error code: a failure to reach the services, which whoever asked tries again.
    expect(first.error).toMatchObject({ code: '' });
    const second = await client.from('moments').select('id');
    expect(second.error).toMatchObject({ code: '' });
  });
});
