import { cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useShortcuts } from './useShortcuts.ts';

afterEach(cleanup);

const press = (init: KeyboardEventInit) => {
  const event = new KeyboardEvent('keydown', { cancelable: true, ...init });
  window.dispatchEvent(event);
  return event;
};

describe('useShortcuts', () => {
  it('runs the newest handler of a shortcut and keeps its key from the page', () => {
    const first = { toggleSidebar: vi.fn(), newMoment: vi.fn() };
    const view = renderHook((handlers) => useShortcuts(handlers), { initialProps: first });
    const next = { toggleSidebar: vi.fn(), newMoment: vi.fn() };
    view.rerender(next);
    expect(press({ code: 'KeyN', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(press({ code: 'KeyS', ctrlKey: true, altKey: true }).defaultPrevented).toBe(true);
    expect(next.newMoment).toHaveBeenCalledTimes(1);
    expect(next.toggleSidebar).toHaveBeenCalledTimes(1);
    expect(first.newMoment).not.toHaveBeenCalled();
  });

  it('leaves other keys alone and stops listening with the window', () => {
    const handlers = { toggleSidebar: vi.fn(), newMoment: vi.fn() };
    const view = renderHook(() => useShortcuts(handlers));
    expect(press({ code: 'KeyN' }).defaultPrevented).toBe(false);
    view.unmount();
    press({ code: 'KeyN', ctrlKey: true });
    expect(handlers.newMoment).not.toHaveBeenCalled();
  });
});
