// Sign-in by texted code. Asking for and checking the code go around the backend client as
// plain requests to the server functions, always with the anonymous key as bearer token, so
// an existing session never changes who asks. The session the check gives is then handed to
// the client, which stores it through the secure storage adapter.
import { BackendClient } from '../backend/client.ts';
import type { SendOtpReply, ServerFunctions, VerifyOtpReply } from '../backend/contract.ts';
import { anonKey, functionsBaseUrl } from '../backend/settings.ts';
import { timedFetch } from '../backend/timedFetch.ts';

// A sign-in request the services never answer is given up like any other, so the screen says
// it could not reach them instead of waiting for good.
const send = timedFetch();

/**
 * The sign-in screen only takes North American numbers: "+1" and the typed digits. No area
 * code begins with 1, so eleven digits that do are the country code typed along with the
 * number ("+1 415 555 0123", "1 415 555 0123") and only the last ten follow the "+1".
 */
export function signInPhone(typed: string): string {
  const digits = typed.replace(/[^0-9]/g, '');
  return `+1${digits.length === 11 && digits.startsWith('1') ? digits.slice(1) : digits}`;
}

type SignInFunction = 'send-otp' | 'verify-otp';

// A plain request, not the backend client's function call: these two carry exactly two
// headers (the JSON content type and the anonymous key as bearer token), where the client
// would add its own and the session's token. The reply's JSON decides, whatever the status; a
// network failure, a request left unanswered or a body that is not JSON rejects.
async function postSignInFunction<N extends SignInFunction>(
  name: N,
  body: ServerFunctions[N]['body'],
): Promise<ServerFunctions[N]['reply']> {
  const response = await send(`${functionsBaseUrl}/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${anonKey}` },
    body: JSON.stringify(body),
  });
  return (await response.json()) as ServerFunctions[N]['reply'];
}

export function sendOtp(phone: string): Promise<SendOtpReply> {
  return postSignInFunction('send-otp', { phone: signInPhone(phone) });
}

export async function verifyOtp(phone: string, code: string): Promise<VerifyOtpReply> {
  const reply = await postSignInFunction('verify-otp', {
    phone: signInPhone(phone),
    code,
  });
  if (reply?.claimError) {
    console.warn('[verifyOtp] claim_phone_invites failed:', reply.claimError);
  }
  return reply;
}

/**
 * A checked code for a number whose account the phone app has not made (or whose profile had
 * to be made again): this program signs existing accounts in only, so its session is not used.
 */
export function refusesSignIn(reply: VerifyOtpReply): boolean {
  return reply.isNewUser === true || reply.profileRecreated === true;
}

/** Signs the client in with the tokens of a checked code; throws the client's refusal. */
export async function applySession(accessToken: string, refreshToken: string): Promise<void> {
  const { error } = await BackendClient.auth.setSession({
    access_token: accessToken,
    refresh_token: refreshToken,
  });
  if (error) throw error;
}
