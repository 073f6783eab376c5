import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useMomentAutosave } from './useMomentAutosave.ts';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function render() {
  const update = vi.fn(async () => ({}));
  const hook = renderHook(() =>
    useMomentAutosave(
      { momentId: 'm1', initialData: { title: 'T', media: [] }, debounceMs: 1000 },
      { update },
    ),
  );
  return { ...hook, update };
}

describe('useMomentAutosave', () => {
  it('publishes title and media and writes a waiting title when the page goes to the background', async () => {
    const { result, update } = render();
    await act(async () => result.current.setTitle('TA'));
    await act(async () => result.current.setTitle('TAB'));
    expect(result.current.title).toBe('TAB');
    expect(update).toHaveBeenCalledTimes(1);
    await act(async () => window.dispatchEvent(new Event('pagehide')));
    expect(update).toHaveBeenLastCalledWith('m1', expect.objectContaining({ title: 'TAB' }));
  });

  it('writes a waiting title directly when unmounted', async () => {
    const { result, update, unmount } = render();
    await act(async () => result.current.setTitle('TA'));
    await act(async () => result.current.setTitle('TAB'));
    unmount();
    expect(update).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(update).toHaveBeenCalledTimes(2);
  });
});
