import { beforeEach, describe, expect, it, vi } from 'vitest';
import { callProcedure, invokeFunction } from './calls';

const rpc = vi.fn();
const invoke = vi.fn();
const getSession = vi.fn();
vi.mock('./client.ts', () => ({
  BackendClient: {
    rpc: (...args: unknown[]) => rpc(...args),
    functions: { invoke: (...args: unknown[]) => invoke(...args) },
    auth: { getSession: () => getSession() },
  },
}));

beforeEach(() => {
  rpc.mockReset().mockResolvedValue({ data: null, error: null });
  invoke.mockReset().mockResolvedValue({ data: null, error: null });
  getSession.mockReset().mockResolvedValue({ data: { session: { access_token: 'jwt' } } });
});

describe('callProcedure', () => {
  it('sends the parameters, or none at all for a procedure without any', async () => {
    await callProcedure('block_user', { p_blocked_id: 'u2' });
    await callProcedure('get_my_invite_previews');
    expect(rpc.mock.calls).toEqual([
      ['block_user', { p_blocked_id: 'u2' }],
      ['get_my_invite_previews'],
    ]);
  });

  it('gives the error back instead of throwing it', async () => {
    const error = { message: 'denied' };
    rpc.mockResolvedValueOnce({ data: null, error });
    await expect(callProcedure('block_user', { p_blocked_id: 'u2' })).resolves.toEqual({
      data: null,
      error,
    });
  });

  it('is checked by the compiler against the contract', async () => {
    // @ts-expect-error a parameter the procedure does not take
    await callProcedure('block_user', { p_user: 'u2' });
    // @ts-expect-error a procedure the contract does not name
    await callProcedure('drop_everything');
    // @ts-expect-error parameters missing
    await callProcedure('adjust_moment_size');
    const { data } = await callProcedure('update_moment_document', {
      p_moment_id: 'm1',
      p_new_text: '',
      p_new_ranges: [],
      p_base_version: 1,
    });
    if (data && !data.ok) expect(typeof data.code).toBe('string');
  });
});

describe('invokeFunction', () => {
  it('adds the session token only where asked', async () => {
    await invokeFunction('stream-sign', { body: { moment_ids: ['m1'] } });
    await invokeFunction('duplicate-moment', { body: { moment_id: 'm1' }, withSession: true });
    await invokeFunction('cf-stream-upload-url', { method: 'POST' });
    expect(invoke.mock.calls).toEqual([
      ['stream-sign', { body: { moment_ids: ['m1'] } }],
      ['duplicate-moment', { body: { moment_id: 'm1' }, headers: { Authorization: 'Bearer jwt' } }],
      ['cf-stream-upload-url', { method: 'POST' }],
    ]);
  });

  it('sends no token header when there is no session', async () => {
    getSession.mockResolvedValueOnce({ data: { session: null } });
    await invokeFunction('cleanup-moment-media', { body: { moment_id: 'm1' }, withSession: true });
    expect(invoke).toHaveBeenCalledWith('cleanup-moment-media', { body: { moment_id: 'm1' } });
  });

  it('is checked by the compiler against the contract', async () => {
    // @ts-expect-error the body is required
    await invokeFunction('stream-sign', {});
    // @ts-expect-error a body of the wrong shape
    await invokeFunction('cf-stream-status', { body: { uid: 'x' } });
    // @ts-expect-error a function that takes no body
    await invokeFunction('cf-stream-upload-url', { body: { anything: 1 } });
    expect(invoke).toHaveBeenCalledTimes(3);
  });
});
