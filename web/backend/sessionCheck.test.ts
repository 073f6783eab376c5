import { AuthApiError, AuthRetryableFetchError } from '@supabase/supabase-js';
import { describe, expect, it, vi } from 'vitest';
import { sessionChecker } from './sessionCheck.ts';

type Renewal = 'renewed' | 'refused' | 'no answer';

function fakeAuth(renewals: Renewal[], current = 'token-1') {
  const auth = {
    getSession: vi.fn(async () => ({ data: { session: { access_token: current } }, error: null })),
    refreshSession: vi.fn(async () => {
      const next = renewals.shift();
      if (next === 'refused') {
        return { data: {}, error: new AuthApiError('Invalid Refresh Token', 400, 'x') };
      }
      if (next === 'no answer') {
        return { data: {}, error: new AuthRetryableFetchError('Failed to fetch', 0) };
      }
      current = `token-${Number(current.slice(6)) + 1}`;
      return { data: {}, error: null };
    }),
    signOut: vi.fn(async () => ({ error: null })),
  };
  return auth;
}

describe('a refused access token', () => {
  it.each<{ name: string; renewals: Renewal[]; refusals: string[]; asked: number; ended: boolean }>(
    [
      {
        name: 'renewed: stays signed in',
        renewals: ['renewed'],
        refusals: ['token-1'],
        asked: 1,
        ended: false,
      },
      {
        name: 'renewal refused: the session ends',
        renewals: ['refused'],
        refusals: ['token-1'],
        asked: 1,
        ended: true,
      },
      {
        name: 'no answer to the renewal: signed in, and the next refusal asks again',
        renewals: ['no answer', 'renewed'],
        refusals: ['token-1', 'token-1'],
        asked: 2,
        ended: false,
      },
      {
        name: 'the same token refused again after its renewal: asked once',
        renewals: ['renewed', 'renewed'],
        refusals: ['token-1', 'token-1'],
        asked: 1,
        ended: false,
      },
      {
        name: 'a token the session no longer holds: nothing is asked',
        renewals: [],
        refusals: ['token-0'],
        asked: 0,
        ended: false,
      },
    ],
  )('$name', async ({ renewals, refusals, asked, ended }) => {
    const auth = fakeAuth(renewals);
    const check = sessionChecker(auth as never);
    for (const token of refusals) await check(token);
    expect(auth.refreshSession).toHaveBeenCalledTimes(asked);
    expect(auth.signOut).toHaveBeenCalledTimes(ended ? 1 : 0);
    if (ended) expect(auth.signOut).toHaveBeenCalledWith({ scope: 'local' });
  });

  it('asks once for the refusals of requests that were out together', async () => {
    const auth = fakeAuth(['renewed', 'renewed']);
    const check = sessionChecker(auth as never);
    await Promise.all([check('token-1'), check('token-1'), check('token-1')]);
    expect(auth.refreshSession).toHaveBeenCalledTimes(1);
  });
});
