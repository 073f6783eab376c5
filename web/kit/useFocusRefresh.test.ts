import { cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useFocusRefresh } from './useFocusRefresh.ts';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('useFocusRefresh', () => {
  it('refreshes when the window gains the focus or shows again, not while hidden', () => {
    const refresh = vi.fn();
    const view = renderHook(() => useFocusRefresh(refresh));
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    expect(refresh).toHaveBeenCalledTimes(2);
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
    document.dispatchEvent(new Event('visibilitychange'));
    expect(refresh).toHaveBeenCalledTimes(2);
    view.unmount();
    vi.restoreAllMocks();
    window.dispatchEvent(new Event('focus'));
    expect(refresh).toHaveBeenCalledTimes(2);
  });
});
