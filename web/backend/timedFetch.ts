// The fetch every request of the backend client goes through. A request the services took and
// never answered (a sleeping laptop, a changed network, a proxy that holds it) would otherwise
// hold its caller for good: a save would never be retried, a listing never end. Each request
// is abandoned after a time limit instead, and its caller sees an ordinary network failure.
// A refused token (401) is reported, so the session can be checked with the services.

/** How long a request may go unanswered before it is abandoned. */
export const REQUEST_TIME_LIMIT_MS = 15_000;

export interface TimedFetchOptions {
  limitMs?: number;
  /** A request carrying this access token was refused as unauthenticated. */
  onUnauthorized?: (accessToken: string) => void;
}

// An upload's body may take longer than any fixed limit on a slow link; its progress is the
// uploader's to judge.
function isUpload(url: URL, method: string): boolean {
  return method !== 'GET' && method !== 'HEAD' && url.pathname.includes('/storage/v1/object/');
}

// The session's own calls (sign-in, renewal, sign-out) answer 401 for reasons of their own; a
// refused renewal is the backend client's to handle.
function isSessionCall(url: URL): boolean {
  return url.pathname.includes('/auth/v1/');
}

function bearer(input: RequestInfo | URL, init: RequestInit | undefined): string | undefined {
  const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : {}));
  return /^Bearer (.+)$/i.exec(headers.get('Authorization') ?? '')?.[1];
}

export function timedFetch(
  base: typeof fetch = (...args) => fetch(...args),
  { limitMs = REQUEST_TIME_LIMIT_MS, onUnauthorized }: TimedFetchOptions = {},
): typeof fetch {
  return async (input, init) => {
    const url = new URL(input instanceof Request ? input.url : String(input));
    const method = (
      init?.method ?? (input instanceof Request ? input.method : 'GET')
    ).toUpperCase();
    let limited = init;
    if (!isUpload(url, method)) {
      const limit = AbortSignal.timeout(limitMs);
      const signal = init?.signal ? AbortSignal.any([init.signal, limit]) : limit;
      limited = { ...init, signal };
    }
    const response = await base(input, limited);
    if (response.status === 401 && onUnauthorized && !isSessionCall(url)) {
      const token = bearer(input, init);
      if (token) onUnauthorized(token);
    }
    return response;
  };
}
