import { useState, type FormEvent } from 'react';
import { applySession, refusesSignIn, sendOtp, verifyOtp } from './signIn.ts';

type Step = 'phone' | 'code';

const unreachable = "Couldn't reach Keldrin. Check your connection.";

const field =
  'h-10 w-[276px] rounded-[12px] border-0 bg-sidebar px-4 text-[14px] text-white outline-none inset-ring inset-ring-white/[.12] placeholder:text-white/[.42] focus:inset-ring-white/[.3]';
const hint =
  'm-0 max-w-[276px] text-center text-[12px] leading-[18px] text-pretty text-white/[.42]';

/** Counts the decimal digits of what was typed; every other character is ignored. */
function digitCount(text: string): number {
  return text.replace(/[^0-9]/g, '').length;
}

/**
 * Signs an existing account in with its phone number and a texted code. Success shows only
 * through the backend client: once the session is applied, the page root swaps this screen
 * for the main window. `typedPhone` is what was typed into the screen drawn before the page ran.
 */
export function SignInScreen({ typedPhone = '' }: { typedPhone?: string }) {
  const [step, setStep] = useState<Step>('phone');
  const [phone, setPhone] = useState(typedPhone);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const submitPhone = async () => {
    if (digitCount(phone) < 10) {
      setMessage('Enter your 10-digit phone number.');
      return;
    }
    setBusy(true);
    setMessage(null);
    try {
      const reply = await sendOtp(phone);
      if (reply?.success !== true) {
        setMessage(reply?.error || "Couldn't send a code. Try again.");
      } else {
        setStep('code');
      }
    } catch {
      setMessage(unreachable);
    } finally {
      setBusy(false);
    }
  };

  const submitCode = async () => {
    setBusy(true);
    setMessage(null);
    try {
      const reply = await verifyOtp(phone, code.trim());
      if (reply?.valid !== true || !reply.session) {
        setMessage(reply?.error || "That code didn't work.");
      } else if (refusesSignIn(reply)) {
        setMessage('Create your Keldrin account in the iPhone app first, then sign in here.');
      } else {
        await applySession(reply.session.access_token, reply.session.refresh_token);
      }
    } catch {
      setMessage(unreachable);
    } finally {
      setBusy(false);
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    void (step === 'phone' ? submitPhone() : submitCode());
  };

  const useDifferentNumber = () => {
    setStep('phone');
    setCode('');
    setMessage(null);
  };

  return (
    <div className="fixed inset-0 bg-black">
      <div data-keldrin-drag-region="" className="absolute inset-x-0 top-0 h-14" />
      <div className="flex h-full w-full items-center justify-center">
        <form className="mt-10 flex flex-col items-center" onSubmit={submit} noValidate>
          <h1 className="m-0 mb-7 font-display text-[28px] leading-none tracking-[-0.03em] uppercase">
            Keldrin
          </h1>
          {step === 'code' && <p className={`${hint} mb-3`}>Enter the code we texted you.</p>}
          {step === 'phone' ? (
            <input
              key="phone"
              className={field}
              type="tel"
              autoFocus
              autoComplete="tel-national"
              placeholder="Phone number"
              value={phone}
              onChange={(event) => setPhone(event.target.value)}
            />
          ) : (
            <input
              key="code"
              className={`${field} text-center tracking-[0.3em]`}
              inputMode="numeric"
              autoFocus
              autoComplete="one-time-code"
              placeholder="000000"
              maxLength={6}
              value={code}
              onChange={(event) => setCode(event.target.value.replace(/[^0-9]/g, ''))}
            />
          )}
          <button
            type="submit"
            disabled={busy}
            className="mt-3 h-10 w-[276px] rounded-full bg-white text-[14px] font-medium text-black disabled:opacity-50"
          >
            {busy ? '…' : 'Continue'}
          </button>
          {message !== null && (
            <p
              role="alert"
              className="m-0 mt-3 max-w-[276px] text-center text-[12px] leading-[18px] text-destructive"
            >
              {message}
            </p>
          )}
          {step === 'phone' ? (
            <>
              <p className={`${hint} mt-7`}>Keldrin for Mac signs in to an existing account.</p>
              <p className={`${hint} mt-[18px]`}>
                New here? Create your account in the iPhone app first, then log in here with the
                same number.
              </p>
            </>
          ) : (
            <button
              type="button"
              className="mt-7 border-0 bg-transparent p-0 text-[12px] leading-[18px] text-white/[.42] hover:text-white/[.7]"
              onClick={useDifferentNumber}
            >
              Use a different number
            </button>
          )}
        </form>
      </div>
    </div>
  );
}
