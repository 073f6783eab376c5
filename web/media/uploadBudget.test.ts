import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fetchUploadBudget } from './uploadBudget';

const rpc = vi.fn();
vi.mock('../backend/client.ts', () => ({
  BackendClient: { rpc: (...args: unknown[]) => rpc(...args) },
}));

beforeEach(() => {
  rpc.mockReset();
});

describe('fetchUploadBudget', () => {
  it.each([
    ['an empty reply', null, { currentBytes: 0, cap: 0 }],
    ['an empty list', [], { currentBytes: 0, cap: 0 }],
    [
      'numbers as text in a list',
      [{ current_bytes: '12', max_bytes: '500' }],
      { currentBytes: 12, cap: 500 },
    ],
    ['an object', { current_bytes: 3, max_bytes: 9 }, { currentBytes: 3, cap: 9 }],
    ['a missing cap', { current_bytes: 3 }, { currentBytes: 3, cap: 0 }],
  ])('reads %s', async (_label, data, budget) => {
    rpc.mockResolvedValueOnce({ data, error: null });
    await expect(fetchUploadBudget('m1')).resolves.toEqual(budget);
    expect(rpc).toHaveBeenCalledWith('get_moment_upload_budget', { p_moment_id: 'm1' });
  });
});
