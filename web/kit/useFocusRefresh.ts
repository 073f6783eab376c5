// Calls `refresh` whenever the person comes back to the window: it gains the focus or becomes
// visible again. How often that may list is the caller's rule.
import { useEffect } from 'react';

export function useFocusRefresh(refresh: () => void): void {
  useEffect(() => {
    const back = () => {
      if (!document.hidden) refresh();
    };
    window.addEventListener('focus', back);
    document.addEventListener('visibilitychange', back);
    return () => {
      window.removeEventListener('focus', back);
      document.removeEventListener('visibilitychange', back);
    };
  }, [refresh]);
}
