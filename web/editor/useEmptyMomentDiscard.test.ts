import { renderHook } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useEmptyMomentDiscard } from './useEmptyMomentDiscard.ts';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('useEmptyMomentDiscard', () => {
  it('survives StrictMode’s double set-up and discards on the real unmount, with the latest state', async () => {
    const discardEmpty = vi.fn(async (_id: string) => true);
    const onDiscarded = vi.fn();
    const props = { title: 'A', story: '', slideCount: 0 };
    const { rerender, unmount } = renderHook(
      (state: typeof props) =>
        useEmptyMomentDiscard({
          momentId: 'm1',
          isOwner: true,
          ...state,
          discardEmpty,
          onDiscarded,
        }),
      { initialProps: { title: '', story: '', slideCount: 0 }, wrapper: StrictMode },
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(discardEmpty).not.toHaveBeenCalled();
    rerender(props);
    rerender({ ...props, title: ' ' });
    unmount();
    await vi.advanceTimersByTimeAsync(0);
    expect(discardEmpty).toHaveBeenCalledWith('m1');
    expect(onDiscarded).toHaveBeenCalledWith('m1');
  });
});
