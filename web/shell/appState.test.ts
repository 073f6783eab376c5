import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppStateAdapter } from './appState.ts';

let visibility: DocumentVisibilityState = 'visible';
vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);

afterEach(() => {
  visibility = 'visible';
});

describe('AppStateAdapter', () => {
  it('reads the state from the document at the moment it is asked', () => {
    expect(AppStateAdapter.currentState).toBe('active');
    visibility = 'hidden';
    expect(AppStateAdapter.currentState).toBe('background');
  });

  it('reports visibility changes and page-hide, until removed', () => {
    const handler = vi.fn();
    const subscription = AppStateAdapter.addEventListener('change', handler);
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    window.dispatchEvent(new Event('pagehide'));
    expect(handler.mock.calls.map(([state]) => state)).toEqual([
      'background',
      'active',
      'background',
    ]);
    subscription.remove();
    document.dispatchEvent(new Event('visibilitychange'));
    window.dispatchEvent(new Event('pagehide'));
    expect(handler).toHaveBeenCalledTimes(3);
  });
});
