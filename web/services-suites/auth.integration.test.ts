// Sign-in as the page does it: send-otp / verify-otp as plain requests, then the client
// library's setSession, refresh and local sign-out against keldrin-services.
import { describe, expect, it } from 'vitest';
import {
  createTestClient,
  servicesForFile,
  signIn,
  TEST_OTP,
  uniquePhone,
} from '../test-support/services';

const services = servicesForFile({ seed: true });

async function callFunction(name: string, body: unknown, bearer = services.anonKey) {
  const res = await fetch(`${services.backendUrl}/functions/v1/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${bearer}` },
    body: JSON.stringify(body),
  });
  return { status: res.status, body: (await res.json()) as Record<string, unknown> };
}

describe('send-otp and verify-otp', () => {
  const check = async (phone: string) => {
    expect((await callFunction('send-otp', { phone })).body).toEqual({ success: true });
    return callFunction('verify-otp', { phone, code: TEST_OTP });
  };
  const userOf = async (session: unknown) => {
    const client = createTestClient(services);
    const { data, error } = await client.auth.setSession(
      session as { access_token: string; refresh_token: string },
    );
    if (error || !data.user) throw error ?? new Error('setSession gave no user');
    return { client, userId: data.user.id };
  };

  it('calls a number new on every check until the phone app has made its account', async () => {
    const phone = uniquePhone();
    const first = await check(phone);
    expect(first.status).toBe(200);
    expect(first.body).toMatchObject({ valid: true, isNewUser: true, profileRecreated: false });
    const session = first.body.session as Record<string, unknown>;
    expect(typeof session.access_token).toBe('string');
    expect(typeof session.refresh_token).toBe('string');
    expect(services.log()).toContain(`sign-in code for ${phone}: ${TEST_OTP}`);
    // A refused check leaves nothing a second one could sign in to.
    const second = await check(phone);
    expect(second.body).toMatchObject({ valid: true, isNewUser: true, profileRecreated: false });

    // The phone app's sign-up: its session writes the person's name, and the account is made.
    const phoneApp = await userOf(second.body.session);
    const { data: named, error } = await phoneApp.client
      .from('profiles')
      .update({ username: 'Dana' })
      .eq('id', phoneApp.userId)
      .select('id');
    expect(error).toBeNull();
    expect(named).toHaveLength(1);
    const third = await check(phone);
    expect(third.body).toMatchObject({ valid: true, isNewUser: false, profileRecreated: false });
    expect((await userOf(third.body.session)).userId).toBe(phoneApp.userId);
  });

  it('signs a seeded account in as an existing one', async () => {
    const reply = await check('+15550100003');
    expect(reply.body).toMatchObject({ valid: true, isNewUser: false, profileRecreated: false });
  });

  it("writes no one's name but the caller's own", async () => {
    const stranger = await userOf((await check(uniquePhone())).body.session);
    const cleo = await userOf((await check('+15550100003')).body.session);
    const { data } = await stranger.client
      .from('profiles')
      .update({ username: 'Mallory' })
      .eq('id', cleo.userId)
      .select('id');
    expect(data ?? []).toEqual([]);
    const { data: kept } = await cleo.client
      .from('profiles')
      .select('username')
      .eq('id', cleo.userId)
      .single();
    expect(kept).toEqual({ username: 'Cleo' });
  });

  it.each([
    ['a number without +', { phone: '15550001234' }],
    ['too few digits', { phone: '+1555' }],
    ['letters', { phone: '+1555abc1234' }],
    ['no phone at all', {}],
  ])('refuses %s with success false and a message', async (_name, body) => {
    const reply = await callFunction('send-otp', body);
    expect(reply.status).toBe(400);
    expect(reply.body.success).toBe(false);
    expect(typeof reply.body.error).toBe('string');
  });

  it('uses a code once only', async () => {
    const phone = uniquePhone();
    await callFunction('send-otp', { phone });
    expect((await callFunction('verify-otp', { phone, code: TEST_OTP })).body.valid).toBe(true);
    const reused = await callFunction('verify-otp', { phone, code: TEST_OTP });
    expect(reused.body.valid).toBe(false);
    expect(reused.body.session).toBeUndefined();
  });

  it('voids the code after five wrong attempts', async () => {
    const phone = uniquePhone();
    await callFunction('send-otp', { phone });
    for (let i = 0; i < 5; i += 1) {
      const wrong = await callFunction('verify-otp', { phone, code: '000000' });
      expect(wrong.body.valid).toBe(false);
    }
    expect((await callFunction('verify-otp', { phone, code: TEST_OTP })).body.valid).toBe(false);
  });

  it('limits how many codes one number may ask for', async () => {
    const phone = uniquePhone();
    const replies = [];
    for (let i = 0; i < 11; i += 1) replies.push(await callFunction('send-otp', { phone }));
    expect(replies.slice(0, 10).every((r) => r.body.success === true)).toBe(true);
    expect(replies[10]).toMatchObject({ status: 429, body: { success: false } });
  });

  it('refuses callers without a valid key', async () => {
    const reply = await callFunction('send-otp', { phone: uniquePhone() }, 'not-a-token');
    expect(reply.status).toBe(401);
    expect(reply.body.success).toBe(false);
  });
});

describe('client library session', () => {
  it('sets a session from the tokens and reads the user', async () => {
    const user = await signIn(services, uniquePhone());
    const { data } = await user.client.auth.getSession();
    expect(data.session?.user.id).toBe(user.userId);
    expect(data.session?.access_token).toBe(user.accessToken);
    const { data: fetched, error } = await user.client.auth.getUser();
    expect(error).toBeNull();
    expect(fetched.user?.id).toBe(user.userId);
  });

  it('refreshes with a rotating refresh token', async () => {
    const user = await signIn(services, uniquePhone());
    const { data, error } = await user.client.auth.refreshSession();
    expect(error).toBeNull();
    expect(data.session?.refresh_token).not.toBe(user.refreshToken);
    expect(data.session?.user.id).toBe(user.userId);

    const res = await fetch(`${services.backendUrl}/auth/v1/token?grant_type=refresh_token`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', apikey: services.anonKey },
      body: JSON.stringify({ refresh_token: 'no-such-token' }),
    });
    expect(res.status).toBe(400);
    expect(((await res.json()) as { code: string }).code).toBe('refresh_token_not_found');
  });

  it('signs out locally and the old access token stops working', async () => {
    const user = await signIn(services, uniquePhone());
    const { error } = await user.client.auth.signOut({ scope: 'local' });
    expect(error).toBeNull();
    expect((await user.client.auth.getSession()).data.session).toBeNull();

    const other = createTestClient(services);
    const { error: refused } = await other.auth.setSession({
      access_token: user.accessToken,
      refresh_token: user.refreshToken,
    });
    expect(refused).not.toBeNull();
  });

  it('refuses a forged access token in setSession', async () => {
    const user = await signIn(services, uniquePhone());
    const [header, payload] = user.accessToken.split('.');
    const forged = `${header}.${payload}.${'A'.repeat(43)}`;
    const client = createTestClient(services);
    const { error } = await client.auth.setSession({
      access_token: forged,
      refresh_token: user.refreshToken,
    });
    expect(error).not.toBeNull();
  });
});
