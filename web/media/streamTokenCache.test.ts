import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  FRESH_FOR_MS,
  StreamTokenCache,
  momentVideoUids,
  type StreamSignReply,
} from './streamTokenCache';

const domain = 'https://video.example';
const uid = (n: number): string => n.toString(16).padStart(32, '0');
const videoMoment = (id: string, ...uids: string[]) => ({
  id,
  media: uids.map((video_uid) => ({ type: 'video', video_uid })),
});
const NOW = Date.UTC(2026, 0, 1);

interface Call {
  ids: string[];
  settle: (reply: StreamSignReply) => void;
}

// A signer whose replies the test hands out, so ordering and sharing can be observed.
function manualSigner() {
  const calls: Call[] = [];
  const signer = (ids: string[]) =>
    new Promise<StreamSignReply>((resolve) => calls.push({ ids, settle: resolve }));
  return { calls, signer };
}

function tokensFor(ids: string[], expiresAt: number | undefined): StreamSignReply {
  const tokens = Object.fromEntries(ids.map((id) => [uid(Number(id.slice(1))), `tok-${id}`]));
  return {
    data:
      expiresAt === undefined
        ? { tokens }
        : { tokens, expires_at: new Date(expiresAt).toISOString() },
    error: null,
  };
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('momentVideoUids', () => {
  it('takes well-formed video identifiers in order and ignores everything else', () => {
    const upper = 'ABCDEF' + uid(1).slice(6);
    expect(
      momentVideoUids({
        id: 'm',
        media: [
          { type: 'video', video_uid: uid(2) },
          { type: 'photo', url: 'x', video_uid: uid(3) },
          { type: 'video', video_uid: upper },
          { type: 'video', video_uid: uid(4) + '0' },
          null,
          { type: 'video', video_uid: uid(1) },
        ],
      }),
    ).toEqual([uid(2), uid(1)]);
    expect(momentVideoUids({ id: 'm', media: { type: 'video', video_uid: uid(1) } })).toEqual([]);
  });
});

describe('StreamTokenCache', () => {
  it.each([
    ['59 minutes left', FRESH_FOR_MS - 60_000, false],
    ['exactly 60 minutes left', FRESH_FOR_MS, false],
    ['60 minutes and 1 ms left', FRESH_FOR_MS + 1, true],
  ])('with %s the entry is fresh: %s', async (_label, left, fresh) => {
    const { calls, signer } = manualSigner();
    const cache = new StreamTokenCache(signer, domain, () => NOW);
    const first = cache.ensure([videoMoment('m1', uid(1))]);
    calls[0]?.settle(tokensFor(['m1'], NOW + left));
    await first;
    expect(cache.isFresh(uid(1))).toBe(fresh);
    const second = cache.ensure([videoMoment('m1', uid(1))]);
    expect(calls).toHaveLength(fresh ? 1 : 2);
    // A stale token still signs addresses while the new request is out.
    expect(cache.sign(`${domain}/${uid(1)}/manifest/video.m3u8`)).toBe(
      `${domain}/tok-m1/manifest/video.m3u8`,
    );
    calls[1]?.settle({ data: null, error: null });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await second;
  });

  it('never asks for moments without videos or with a media value that is not a list', async () => {
    const signer = vi.fn(async () => ({ data: { tokens: {} }, error: null }));
    const cache = new StreamTokenCache(signer, domain, () => NOW);
    await cache.ensure([{ id: 'a', media: [] }, { id: 'b', media: 'x' }, { id: 'c' }]);
    expect(signer).not.toHaveBeenCalled();
  });

  it('sends 450 moments as three batches of 200, 200 and 50, all at once', async () => {
    const { calls, signer } = manualSigner();
    const cache = new StreamTokenCache(signer, domain, () => NOW);
    const moments = Array.from({ length: 450 }, (_, i) => videoMoment(`m${i + 1}`, uid(i + 1)));
    let done = false;
    const ensured = cache.ensure(moments).then(() => (done = true));
    // All three are out before any has answered.
    expect(calls.map((call) => call.ids.length)).toEqual([200, 200, 50]);
    expect(calls[0]?.ids[0]).toBe('m1');
    expect(calls[2]?.ids[49]).toBe('m450');
    calls[0]?.settle(tokensFor(calls[0].ids, NOW + 2 * FRESH_FOR_MS));
    calls[2]?.settle(tokensFor(calls[2].ids, NOW + 2 * FRESH_FOR_MS));
    await Promise.resolve();
    expect(done).toBe(false);
    calls[1]?.settle(tokensFor(calls[1].ids, NOW + 2 * FRESH_FOR_MS));
    await ensured;
    expect(cache.isFresh(uid(450))).toBe(true);
  });

  it('shares a request in flight per moment instead of asking twice', async () => {
    const { calls, signer } = manualSigner();
    const cache = new StreamTokenCache(signer, domain, () => NOW);
    const first = cache.ensure([videoMoment('m1', uid(1))]);
    let secondDone = false;
    const second = cache
      .ensure([videoMoment('m1', uid(1)), videoMoment('m1', uid(1))])
      .then(() => (secondDone = true));
    expect(calls).toHaveLength(1);
    await Promise.resolve();
    expect(secondDone).toBe(false);
    calls[0]?.settle(tokensFor(['m1'], NOW + 2 * FRESH_FOR_MS));
    await Promise.all([first, second]);
    expect(secondDone).toBe(true);
  });

  it('stores a reply without expires_at as stale at once, so the next call asks again', async () => {
    const { calls, signer } = manualSigner();
    const cache = new StreamTokenCache(signer, domain, () => NOW);
    const first = cache.ensure([videoMoment('m1', uid(1))]);
    calls[0]?.settle(tokensFor(['m1'], undefined));
    await first;
    expect(cache.entry(uid(1))).toEqual({ token: 'tok-m1', expiresAt: Number.NaN });
    expect(cache.isFresh(uid(1))).toBe(false);
    // Until then it is the token there is.
    expect(cache.signedOrNull(`${domain}/${uid(1)}/x`)).toBe(`${domain}/tok-m1/x`);
    void cache.ensure([videoMoment('m1', uid(1))]);
    expect(calls).toHaveLength(2);
  });

  it('notifies only when a reply stores something, and on clear', async () => {
    const { calls, signer } = manualSigner();
    const cache = new StreamTokenCache(signer, domain, () => NOW);
    const listener = vi.fn();
    const unsubscribe = cache.subscribe(listener);
    const first = cache.ensure([videoMoment('m1', uid(1))]);
    calls[0]?.settle(tokensFor(['m1'], NOW + 2 * FRESH_FOR_MS));
    await first;
    expect([cache.getVersion(), listener.mock.calls.length]).toEqual([1, 1]);
    // The same identifier, still fresh: nothing stored, nobody told.
    const again = cache.ensure([videoMoment('m2', uid(1), uid(9))]);
    calls[1]?.settle({ data: { tokens: { [uid(1)]: 'other' } }, error: null });
    await again;
    expect(cache.entry(uid(1))?.token).toBe('tok-m1');
    expect([cache.getVersion(), listener.mock.calls.length]).toEqual([1, 1]);
    cache.clear();
    expect([cache.getVersion(), listener.mock.calls.length]).toEqual([2, 2]);
    expect(cache.entry(uid(1))).toBeUndefined();
    unsubscribe();
    cache.clear();
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['an error', { data: null, error: { message: 'boom' } }, 'stream-sign failed:', 'boom'],
    ['no tokens', { data: { expires_at: 'x' }, error: null }, 'stream-sign failed:', 'no tokens'],
  ])('logs a reply with %s and never fails', async (_label, reply, text, detail) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const cache = new StreamTokenCache(
      async () => reply,
      domain,
      () => NOW,
    );
    await cache.ensure([videoMoment('m1', uid(1))]);
    expect(warn).toHaveBeenCalledWith(`[streamSigning] ${text}`, detail);
  });

  it('logs a signer that throws and never fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const thrown = new Error('offline');
    const cache = new StreamTokenCache(
      async () => {
        throw thrown;
      },
      domain,
      () => NOW,
    );
    await cache.ensure([videoMoment('m1', uid(1))]);
    expect(warn).toHaveBeenCalledWith('[streamSigning] stream-sign threw:', thrown);
  });

  it('keeps a reply that arrives after a clear', async () => {
    const { calls, signer } = manualSigner();
    const cache = new StreamTokenCache(signer, domain, () => NOW);
    const pending = cache.ensure([videoMoment('m1', uid(1))]);
    cache.clear();
    calls[0]?.settle(tokensFor(['m1'], NOW + 2 * FRESH_FOR_MS));
    await pending;
    expect(cache.entry(uid(1))?.token).toBe('tok-m1');
  });

  it('prefetch gives up waiting after the limit while the request goes on', async () => {
    vi.useFakeTimers();
    const { calls, signer } = manualSigner();
    const cache = new StreamTokenCache(signer, domain, () => NOW);
    let settled = false;
    const prefetched = cache.prefetch([videoMoment('m1', uid(1))]).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(2999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await prefetched;
    expect(settled).toBe(true);
    calls[0]?.settle(tokensFor(['m1'], NOW + 2 * FRESH_FOR_MS));
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.entry(uid(1))?.token).toBe('tok-m1');
  });

  describe('sign', () => {
    const cache = new StreamTokenCache(
      async () => ({
        data: { tokens: { [uid(1)]: 'T' }, expires_at: '2099-01-01T00:00:00Z' },
        error: null,
      }),
      domain,
      () => NOW,
    );
    it.each([
      [undefined, undefined],
      [null, null],
      ['', ''],
      [`https://other.example/${uid(1)}/x`, `https://other.example/${uid(1)}/x`],
      [`${domain}/${uid(2)}/x`, `${domain}/${uid(2)}/x`],
      [`${domain}/${uid(1)}/x/${uid(1)}/y`, `${domain}/T/x/${uid(1)}/y`],
      [
        `${domain}/${uid(1).toUpperCase().replace(/0/g, 'A')}/x`,
        `${domain}/${uid(1).toUpperCase().replace(/0/g, 'A')}/x`,
      ],
    ])('%s → %s', async (input, output) => {
      await cache.ensure([videoMoment('m1', uid(1))]);
      expect(cache.sign(input)).toBe(output);
    });
  });

  it('signs nothing with an expired token, and tells its listeners when one expires', async () => {
    vi.useFakeTimers({ now: NOW });
    const { calls, signer } = manualSigner();
    const cache = new StreamTokenCache(signer, domain);
    const poster = `${domain}/${uid(1)}/thumbnails/thumbnail.jpg`;
    expect(cache.signedOrNull(poster)).toBeNull();
    expect(cache.sign(poster)).toBe(poster);
    expect(cache.signedOrNull('https://other.example/a.jpg')).toBe('https://other.example/a.jpg');

    const listener = vi.fn();
    cache.subscribe(listener);
    const ensured = cache.ensure([videoMoment('m1', uid(1))]);
    calls[0]?.settle(tokensFor(['m1'], NOW + 10_000));
    await ensured;
    expect(listener).toHaveBeenCalledTimes(1);
    expect(cache.signedOrNull(poster)).toBe(`${domain}/tok-m1/thumbnails/thumbnail.jpg`);

    await vi.advanceTimersByTimeAsync(10_001);
    expect(listener).toHaveBeenCalledTimes(2);
    expect(cache.signedOrNull(poster)).toBeNull();
    expect(cache.sign(poster)).toBe(poster);
  });
});
