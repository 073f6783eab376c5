import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SendOtpReply, VerifyOtpReply } from '../backend/contract.ts';
import { SignInScreen } from './SignInScreen.tsx';

const calls = vi.hoisted(() => ({
  sendOtp: vi.fn<(phone: string) => Promise<SendOtpReply>>(),
  verifyOtp: vi.fn<(phone: string, code: string) => Promise<VerifyOtpReply>>(),
  applySession: vi.fn<(access: string, refresh: string) => Promise<void>>(),
}));
// The calls are stand-ins; which answers the screen refuses is the module's own rule.
vi.mock('./signIn.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./signIn.ts')>()),
  ...calls,
}));

const session = { access_token: 'at', refresh_token: 'rt' };

beforeEach(() => {
  calls.sendOtp.mockReset().mockResolvedValue({ success: true });
  calls.verifyOtp.mockReset().mockResolvedValue({ valid: true, session });
  calls.applySession.mockReset().mockResolvedValue();
});
afterEach(cleanup);

const phoneField = () => screen.getByPlaceholderText('Phone number');
const codeField = () => screen.getByPlaceholderText('000000');
const message = () => screen.queryByRole('alert')?.textContent ?? null;

async function toCodeStep(user = userEvent.setup(), typed = '(555) 010-0001') {
  render(<SignInScreen />);
  await user.type(phoneField(), typed);
  await user.click(screen.getByRole('button', { name: 'Continue' }));
  await screen.findByText('Enter the code we texted you.');
  return user;
}

describe('phone step', () => {
  it('shows every text of the step and focuses the number field', () => {
    render(<SignInScreen />);
    expect(screen.getByRole('heading').textContent).toBe('Keldrin');
    expect(document.activeElement).toBe(phoneField());
    expect(phoneField().getAttribute('type')).toBe('tel');
    expect(phoneField().getAttribute('autocomplete')).toBe('tel-national');
    screen.getByText('Keldrin for Mac signs in to an existing account.');
    screen.getByText(
      'New here? Create your account in the iPhone app first, then log in here with the same number.',
    );
    expect(message()).toBeNull();
  });

  it.each(['555 010 000', '(555) 01-00', 'five five five', ''])(
    '%j has fewer than ten digits: a line and no request',
    async (typed) => {
      const user = userEvent.setup();
      render(<SignInScreen />);
      if (typed) await user.type(phoneField(), typed);
      await user.keyboard('{Enter}');
      expect(message()).toBe('Enter your 10-digit phone number.');
      expect(calls.sendOtp).not.toHaveBeenCalled();
      expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', false);
    },
  );

  it('sends the number as typed, keeps it, and moves to the code step', async () => {
    const user = await toCodeStep(undefined, '+1 (555) 010-0001 ');
    expect(calls.sendOtp).toHaveBeenCalledWith('+1 (555) 010-0001 ');
    expect(document.activeElement).toBe(codeField());
    await user.click(screen.getByRole('button', { name: 'Use a different number' }));
    expect((phoneField() as HTMLInputElement).value).toBe('+1 (555) 010-0001 ');
  });

  it.each([
    [{ success: false, error: 'Too many attempts' }, 'Too many attempts'],
    [{ success: false }, "Couldn't send a code. Try again."],
    [{ success: false, error: '' }, "Couldn't send a code. Try again."],
  ] as const)('a refused send (%j) stays on the step with its line', async (reply, line) => {
    calls.sendOtp.mockResolvedValue(reply);
    const user = userEvent.setup();
    render(<SignInScreen />);
    await user.type(phoneField(), '5550100001{Enter}');
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', line);
    expect(phoneField()).toBeTruthy();
  });

  it('a send that throws asks to check the connection', async () => {
    calls.sendOtp.mockRejectedValue(new TypeError('Failed to fetch'));
    const user = userEvent.setup();
    render(<SignInScreen />);
    await user.type(phoneField(), '5550100001{Enter}');
    expect(await screen.findByRole('alert')).toHaveProperty(
      'textContent',
      "Couldn't reach Keldrin. Check your connection.",
    );
  });

  it('shows an ellipsis and disables the button while the request runs', async () => {
    let answer: (reply: SendOtpReply) => void = () => undefined;
    calls.sendOtp.mockReturnValue(new Promise((done) => (answer = done)));
    const user = userEvent.setup();
    render(<SignInScreen />);
    await user.type(phoneField(), '5550100001{Enter}');
    const button = screen.getByRole('button', { name: '…' });
    expect(button).toHaveProperty('disabled', true);
    await user.keyboard('{Enter}');
    expect(calls.sendOtp).toHaveBeenCalledTimes(1);
    await act(async () => answer({ success: true }));
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', false);
  });
});

describe('code step', () => {
  it('keeps digits only, at most six, and sends them trimmed with the kept number', async () => {
    const user = await toCodeStep();
    expect(codeField().getAttribute('inputmode')).toBe('numeric');
    expect(codeField().getAttribute('autocomplete')).toBe('one-time-code');
    await user.type(codeField(), '12a-3 45678');
    expect((codeField() as HTMLInputElement).value).toBe('123456');
    await user.keyboard('{Enter}');
    expect(calls.verifyOtp).toHaveBeenCalledWith('(555) 010-0001', '123456');
    expect(calls.applySession).toHaveBeenCalledWith('at', 'rt');
    expect(message()).toBeNull();
  });

  it('sends a short or empty code; the server decides', async () => {
    const user = await toCodeStep();
    await user.click(screen.getByRole('button', { name: 'Continue' }));
    expect(calls.verifyOtp).toHaveBeenCalledWith('(555) 010-0001', '');
  });

  it.each([
    [{ valid: false, error: 'Invalid code' }, 'Invalid code'],
    [{ valid: false }, "That code didn't work."],
    [{ valid: true }, "That code didn't work."],
    [
      { valid: true, session, isNewUser: true },
      'Create your Keldrin account in the iPhone app first, then sign in here.',
    ],
    [
      { valid: true, session, profileRecreated: true },
      'Create your Keldrin account in the iPhone app first, then sign in here.',
    ],
  ] as const)('%j shows its line, keeps the code and applies no session', async (reply, line) => {
    calls.verifyOtp.mockResolvedValue(reply as VerifyOtpReply);
    const user = await toCodeStep();
    await user.type(codeField(), '424242{Enter}');
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', line);
    expect(calls.applySession).not.toHaveBeenCalled();
    expect((codeField() as HTMLInputElement).value).toBe('424242');
  });

  it('a refused session counts as no connection', async () => {
    calls.applySession.mockRejectedValue(new Error('Invalid Refresh Token'));
    const user = await toCodeStep();
    await user.type(codeField(), '424242{Enter}');
    expect(await screen.findByRole('alert')).toHaveProperty(
      'textContent',
      "Couldn't reach Keldrin. Check your connection.",
    );
  });

  it('"Use a different number" empties the code and clears the line', async () => {
    calls.verifyOtp.mockResolvedValue({ valid: false });
    const user = await toCodeStep();
    await user.type(codeField(), '1{Enter}');
    await screen.findByRole('alert');
    await user.click(screen.getByRole('button', { name: 'Use a different number' }));
    expect(message()).toBeNull();
    await user.keyboard('{Enter}');
    await screen.findByText('Enter the code we texted you.');
    expect((codeField() as HTMLInputElement).value).toBe('');
  });
});
