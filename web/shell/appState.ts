// Whether the page is in front or in the background. The story sync and the autosave flush
// their pending saves when they hear "background".

export type AppState = 'active' | 'background';

export function appState(): AppState {
  if (typeof document === 'undefined') return 'active';
  return document.visibilityState === 'hidden' ? 'background' : 'active';
}

export interface AppStateSubscription {
  remove(): void;
}

export const AppStateAdapter = {
  get currentState(): AppState {
    return appState();
  },

  /**
   * Hears state changes. The page-hide event always reports "background", even while the
   * document is visible, so a handler may hear "background" twice in a row.
   */
  addEventListener(_type: 'change', handler: (state: AppState) => void): AppStateSubscription {
    const onVisibility = () => handler(appState());
    const onPageHide = () => handler('background');
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', onPageHide);
    return {
      remove() {
        document.removeEventListener('visibilitychange', onVisibility);
        window.removeEventListener('pagehide', onPageHide);
      },
    };
  },
};
