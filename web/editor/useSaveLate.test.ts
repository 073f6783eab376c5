import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { UNSAVED_NOTICE_AFTER_MS, useSaveLate } from './useSaveLate.ts';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('says a save is late a few seconds after it was asked for, and not once it is saved', () => {
  const listeners = new Set<() => void>();
  const saver = {
    waitingSince: undefined as number | undefined,
    subscribeStatus: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  const tell = () => act(() => listeners.forEach((listener) => listener()));
  const { result } = renderHook(() => useSaveLate(saver));
  expect(result.current).toBe(false);
  saver.waitingSince = Date.now();
  tell();
  act(() => vi.advanceTimersByTime(UNSAVED_NOTICE_AFTER_MS - 1));
  expect(result.current).toBe(false);
  act(() => vi.advanceTimersByTime(1));
  expect(result.current).toBe(true);
  saver.waitingSince = undefined;
  tell();
  expect(result.current).toBe(false);
});
