import { describe, expect, it, vi } from 'vitest';
import { timedFetch } from './timedFetch.ts';

const base = 'http://127.0.0.1:54321';

// A server that never answers: the request ends only when its signal aborts it.
const neverAnswers = vi.fn(
  (_input: RequestInfo | URL, init?: RequestInit) =>
    new Promise<Response>((_, fail) => {
      init?.signal?.addEventListener('abort', () => fail(init.signal?.reason));
    }),
);

describe('a request the services never answer', () => {
  it.each([
    { name: 'a listing', url: `${base}/rest/v1/moments?select=*`, method: 'GET', abandoned: true },
    {
      name: 'a save',
      url: `${base}/rest/v1/rpc/update_moment_document`,
      method: 'POST',
      abandoned: true,
    },
    {
      name: 'a session renewal',
      url: `${base}/auth/v1/token?grant_type=refresh_token`,
      method: 'POST',
      abandoned: true,
    },
    {
      name: 'a photo upload',
      url: `${base}/storage/v1/object/media/a.jpg`,
      method: 'POST',
      abandoned: false,
    },
  ])('$name: abandoned $abandoned', async ({ url, method, abandoned }) => {
    neverAnswers.mockClear();
    const request = timedFetch(neverAnswers, { limitMs: 20 })(url, { method });
    if (abandoned) {
      await expect(request).rejects.toMatchObject({ name: 'TimeoutError' });
    } else {
      // An upload's progress is the uploader's to judge: it is sent without a limit.
      expect(neverAnswers.mock.calls[0]![1]?.signal).toBeUndefined();
    }
  });

  it('still ends when its caller cancels it first', async () => {
    const cancel = new AbortController();
    const request = timedFetch(neverAnswers, { limitMs: 60_000 })(`${base}/rest/v1/moments`, {
      signal: cancel.signal,
    });
    cancel.abort();
    await expect(request).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('a 401', () => {
  it.each([
    {
      name: 'of a table read with the session',
      url: `${base}/rest/v1/moments`,
      auth: 'Bearer token-1',
      heard: ['token-1'],
    },
    { name: 'of a session call', url: `${base}/auth/v1/logout`, auth: 'Bearer token-1', heard: [] },
    { name: 'without a token', url: `${base}/rest/v1/moments`, auth: undefined, heard: [] },
  ])('$name', async ({ url, auth, heard }) => {
    const refused = vi.fn(async () => new Response('{}', { status: 401 }));
    const onUnauthorized = vi.fn();
    const send = timedFetch(refused, { onUnauthorized });
    const reply = await send(url, { headers: new Headers(auth ? { Authorization: auth } : {}) });
    expect(reply.status).toBe(401);
    expect(onUnauthorized.mock.calls.map(([token]) => token)).toEqual(heard);
  });
});
