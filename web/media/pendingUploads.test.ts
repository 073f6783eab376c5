import { describe, expect, it, vi } from 'vitest';
import {
  getPendingUploads,
  nextPendingUploadKey,
  subscribePendingUploads,
  updatePendingUploads,
} from './pendingUploads';

describe('PendingUploadStore', () => {
  it('numbers keys page-wide from 1', () => {
    expect([nextPendingUploadKey(), nextPendingUploadKey()]).toEqual(['pending-1', 'pending-2']);
  });

  it('keeps a new list per change, drops an emptied moment and always notifies', () => {
    const listener = vi.fn();
    const unsubscribe = subscribePendingUploads(listener);
    const empty = getPendingUploads('m1');
    expect(getPendingUploads('m2')).toBe(empty);

    const upload = { key: 'pending-9', url: 'blob:x', kind: 'photo' as const };
    updatePendingUploads('m1', (list) => [...list, upload]);
    const stored = getPendingUploads('m1');
    expect(stored).toEqual([upload]);
    expect(listener).toHaveBeenCalledTimes(1);

    // A change that leaves the list as it was still tells every listener.
    updatePendingUploads('m2', (list) => list);
    expect(listener).toHaveBeenCalledTimes(2);
    expect(getPendingUploads('m1')).toBe(stored);

    updatePendingUploads('m1', (list) => list.filter((entry) => entry.key !== 'pending-9'));
    expect(getPendingUploads('m1')).toBe(empty);
    expect(listener).toHaveBeenCalledTimes(3);

    unsubscribe();
    updatePendingUploads('m1', (list) => list);
    expect(listener).toHaveBeenCalledTimes(3);
  });
});
