import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMoment, deleteMoment, newMomentRow } from './moments';

// Only the calls these tests make: the insert chain, the delete and server functions.
const single = vi.fn();
const invoke = vi.fn();
const deleteWhere = vi.fn();
vi.mock('../backend/client.ts', () => ({
  BackendClient: {
    from: () => ({
      insert: () => ({ select: () => ({ single }) }),
      delete: () => ({ eq: (...args: unknown[]) => deleteWhere(...args) }),
    }),
    auth: { getSession: async () => ({ data: { session: { access_token: 'jwt' } } }) },
    functions: { invoke: (...args: unknown[]) => invoke(...args) },
  },
}));

const created = { id: 'm1', created_at: '2026-01-01T00:00:00.000Z' };
const noAnswer = { data: null, error: { message: 'TypeError: fetch failed', code: '' }, status: 0 };
const refused = { data: null, error: { message: 'permission denied', code: '42501' }, status: 403 };

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  single.mockReset();
  invoke.mockReset();
  deleteWhere.mockReset().mockResolvedValue({ error: null });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('createMoment', () => {
  it('fails at once, without a warning, when the backend answers with an error', async () => {
    single.mockResolvedValueOnce(refused);
    await expect(createMoment(newMomentRow('u1'))).rejects.toBe(refused.error);
    expect(single).toHaveBeenCalledTimes(1);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    ['no answer', () => single.mockResolvedValueOnce(noAnswer)],
    ['a throw', () => single.mockRejectedValueOnce(new Error('socket closed'))],
  ])('tries once more, 400 ms after %s', async (_label, failFirst) => {
    failFirst();
    single.mockResolvedValueOnce({ data: created, error: null, status: 201 });
    const result = createMoment(newMomentRow('u1'));
    await vi.advanceTimersByTimeAsync(399);
    expect(single).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]?.[0]).toBe('[createMoment] attempt 1 got no response, retrying:');
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toEqual(created);
    expect(single).toHaveBeenCalledTimes(2);
  });

  it('gives up after the second attempt without an answer, with one warning', async () => {
    single.mockResolvedValue(noAnswer);
    const result = createMoment(newMomentRow('u1'));
    const outcome = expect(result).rejects.toBe(noAnswer.error);
    await vi.advanceTimersByTimeAsync(400);
    await outcome;
    expect(single).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledTimes(1);
  });
});

describe('deleteMoment', () => {
  const httpError = (status: number) => ({
    data: null,
    error: {
      message: 'Edge Function returned a non-2xx status code',
      context: new Response('', { status }),
    },
  });

  it('cleans up with the session token first, then deletes the row', async () => {
    invoke.mockResolvedValueOnce({ data: { success: true }, error: null });
    await deleteMoment('m1');
    expect(invoke).toHaveBeenCalledWith('cleanup-moment-media', {
      body: { moment_id: 'm1' },
      headers: { Authorization: 'Bearer jwt' },
    });
    expect(deleteWhere).toHaveBeenCalledWith('id', 'm1');
  });

  it('succeeds without deleting the row when the cleanup answers 404', async () => {
    invoke.mockResolvedValueOnce(httpError(404));
    await expect(deleteMoment('m1')).resolves.toBeUndefined();
    expect(deleteWhere).not.toHaveBeenCalled();
  });

  it.each([
    ['an HTTP error', httpError(500)],
    [
      'no answer',
      { data: null, error: { message: 'Failed to send a request to the Edge Function' } },
    ],
  ])('keeps the row and gives the user text after %s', async (_label, reply) => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    invoke.mockResolvedValueOnce(reply);
    await expect(deleteMoment('m1')).rejects.toThrow(
      "Couldn't clean up moment media. Please try again.",
    );
    expect(logged).toHaveBeenCalledWith('cleanup-moment-media failed:', reply.error);
    expect(deleteWhere).not.toHaveBeenCalled();
  });
});
