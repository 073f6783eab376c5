// @vitest-environment jsdom
// Sign-in against a running keldrin-services with the real client library, as the page does it:
// the page's own sendOtp, verifyOtp and applySession, and the page's one backend client with its
// storage adapter, pointed at the services this file starts.
import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { servicesForFile, TEST_OTP, uniquePhone } from '../test-support/services.ts';
import { fakeKeychain, installFakeShell } from '../test-support/fakeShell.ts';

const services = servicesForFile({ seed: true });
const clients: Array<{ auth: { stopAutoRefresh(): Promise<void> } }> = [];

// Runs before the services stop (after-all hooks run last registered first).
afterAll(async () => {
  await Promise.all(clients.map((client) => client.auth.stopAutoRefresh()));
});

beforeEach(() => {
  localStorage.clear();
  delete window.__KELDRIN__;
  vi.resetModules();
});

// The page's modules as a fresh page loads them, with the build settings of these services.
async function loadPage() {
  const real =
    await vi.importActual<typeof import('../backend/settings.ts')>('../backend/settings.ts');
  vi.doMock('../backend/settings.ts', () => ({
    ...real,
    backendUrl: services.backendUrl,
    anonKey: services.anonKey,
    functionsBaseUrl: `${services.backendUrl}/functions/v1`,
    sessionKey: real.sessionKeyFor(services.backendUrl),
  }));
  const signIn = await import('./signIn.ts');
  const { BackendClient } = await import('../backend/client.ts');
  const { sessionKey } = await import('../backend/settings.ts');
  clients.push(BackendClient);
  return { ...signIn, BackendClient, sessionKey };
}

// Ten typed digits; the sign-in calls send them as "+1" and the digits.
const typedNumber = () => uniquePhone().slice(2);

async function signInAs(typed: string, page: Awaited<ReturnType<typeof loadPage>>) {
  const sent = await page.sendOtp(typed);
  expect(sent).toMatchObject({ success: true });
  const verified = await page.verifyOtp(typed, TEST_OTP);
  expect(verified.valid).toBe(true);
  const session = verified.session!;
  const signedIn = new Promise<string>((resolve) => {
    page.BackendClient.auth.onAuthStateChange((event, current) => {
      if (event === 'SIGNED_IN' && current) resolve(current.user.id);
    });
  });
  await page.applySession(session.access_token, session.refresh_token);
  return { verified, userId: await signedIn };
}

describe('sign-in against keldrin-services', () => {
  it('signs a new number in and keeps the session in web storage outside the shell', async () => {
    const page = await loadPage();
    const { verified, userId } = await signInAs(typedNumber(), page);
    expect(verified.isNewUser).toBe(true);
    const stored = JSON.parse(localStorage.getItem(page.sessionKey) ?? 'null');
    expect(stored?.user?.id).toBe(userId);
    const { data } = await page.BackendClient.auth.getSession();
    expect(data.session?.user.id).toBe(userId);
  });

  it('turns a number without an account away on every check, and never signs it in', async () => {
    const page = await loadPage();
    const typed = typedNumber();
    for (let attempt = 0; attempt < 2; attempt += 1) {
      expect(await page.sendOtp(typed)).toMatchObject({ success: true });
      const verified = await page.verifyOtp(typed, TEST_OTP);
      expect(verified).toMatchObject({ valid: true, isNewUser: true });
      expect(page.refusesSignIn(verified)).toBe(true);
    }
    expect(localStorage.getItem(page.sessionKey)).toBeNull();
    expect((await page.BackendClient.auth.getSession()).data.session).toBeNull();
  });

  it('signs a seeded account in and stores its session in the keychain inside the shell', async () => {
    const keychain = new Map<string, string>();
    const shell = installFakeShell(fakeKeychain(keychain));
    const page = await loadPage();
    const { verified, userId } = await signInAs('(555) 010-0002', page);
    expect(verified.isNewUser).toBe(false);
    expect(page.refusesSignIn(verified)).toBe(false);
    expect(JSON.parse(keychain.get(page.sessionKey) ?? 'null')?.user?.id).toBe(userId);
    expect(localStorage.getItem(page.sessionKey)).toBeNull();
    expect(shell.commands()).toContain('secure_set');
  });

  it('answers a wrong code without a session, and the client refuses forged tokens', async () => {
    const page = await loadPage();
    const typed = typedNumber();
    await page.sendOtp(typed);
    const wrong = await page.verifyOtp(
      typed,
      String((Number(TEST_OTP) + 1) % 1_000_000).padStart(6, '0'),
    );
    expect(wrong.valid).toBe(false);
    expect(wrong.session).toBeUndefined();
    await expect(page.applySession('not-a-token', 'not-a-refresh-token')).rejects.toBeTruthy();
    expect(localStorage.getItem(page.sessionKey)).toBeNull();
  });
});
