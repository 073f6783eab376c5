import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { anonKey, functionsBaseUrl } from '../backend/settings.ts';
import { sendOtp, signInPhone, verifyOtp } from './signIn.ts';

let fetchMock: ReturnType<typeof vi.fn>;
const reply = (body: string, status = 200) =>
  fetchMock.mockResolvedValue(new Response(body, { status }));

beforeEach(() => {
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('sign-in phone text', () => {
  it.each([
    ['(415) 555-0123', '+14155550123'],
    ['+1 415 555 0123', '+14155550123'],
    ['1 415 555 0123', '+14155550123'],
    ['1-555-010-0001', '+15550100001'],
    ['415.555.0123 ext', '+14155550123'],
    // Only eleven digits carry a typed country code; anything else is sent as typed.
    ['11 415 555 0123', '+1114155550123'],
    ['2 415 555 0123', '+124155550123'],
    ['555 010 0001', '+15550100001'],
  ])('%j is sent as %j', (typed, sent) => {
    expect(signInPhone(typed)).toBe(sent);
  });
});

describe('sendOtp and verifyOtp', () => {
  it('post to the server function with exactly the two headers', async () => {
    reply('{"success":true}');
    await sendOtp('(415) 555-0123');
    reply('{"valid":false}');
    await verifyOtp('4155550123', '123456');
    const calls = fetchMock.mock.calls as Array<[string, RequestInit]>;
    const [sendUrl, sendInit] = calls[0]!;
    const [verifyUrl, verifyInit] = calls[1]!;
    const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${anonKey}` };
    expect(sendUrl).toBe(`${functionsBaseUrl}/send-otp`);
    // Given up when unanswered for long: the one thing the request carries besides them.
    const signal = expect.any(AbortSignal) as AbortSignal;
    expect(sendInit).toEqual({
      method: 'POST',
      headers,
      body: '{"phone":"+14155550123"}',
      signal,
    });
    expect(verifyUrl).toBe(`${functionsBaseUrl}/verify-otp`);
    expect(verifyInit).toEqual({
      method: 'POST',
      headers,
      body: '{"phone":"+14155550123","code":"123456"}',
      signal,
    });
  });

  it('returns a JSON reply whatever the status', async () => {
    reply('{"success":false,"error":"Too many attempts"}', 400);
    await expect(sendOtp('4155550123')).resolves.toEqual({
      success: false,
      error: 'Too many attempts',
    });
  });

  it.each([
    ['a body that is not JSON', () => reply('<html>Bad gateway</html>', 502)],
    ['a network failure', () => fetchMock.mockRejectedValue(new TypeError('Failed to fetch'))],
  ])('rejects on %s', async (_name, arrange) => {
    arrange();
    await expect(sendOtp('4155550123')).rejects.toThrow();
    await expect(verifyOtp('4155550123', '1')).rejects.toThrow();
  });

  it.each<[string, unknown, boolean]>([
    ['an error record', { code: 'db' }, true],
    ['a text', 'timeout', true],
    ['an empty text', '', false],
    ['false', false, false],
    ['zero', 0, false],
    ['null', null, false],
  ])(
    'warns about a claim failure given as %s and returns the reply unchanged',
    async (_n, claimError, warns) => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      const body = { valid: true, session: { access_token: 'a', refresh_token: 'r' }, claimError };
      reply(JSON.stringify(body));
      await expect(verifyOtp('4155550123', '123456')).resolves.toEqual(body);
      if (warns)
        expect(warn).toHaveBeenCalledWith('[verifyOtp] claim_phone_invites failed:', claimError);
      else expect(warn).not.toHaveBeenCalled();
    },
  );
});
