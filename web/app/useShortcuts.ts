// The window's keyboard shortcuts, matched by `shortcutOf` on every key press.
import { useEffect, useRef } from 'react';
import { primaryModifierIsMeta, shortcutOf, type Shortcut } from './mainWindowRules.ts';

export function useShortcuts(handlers: Record<Shortcut, () => void>): void {
  // The newest handlers answer; the listener stays the same for the window's life.
  const current = useRef(handlers);
  useEffect(() => {
    current.current = handlers;
  });
  useEffect(() => {
    const metaIsPrimary = primaryModifierIsMeta();
    const onKeyDown = (event: KeyboardEvent) => {
      const shortcut = shortcutOf(event, metaIsPrimary);
      if (!shortcut) return;
      event.preventDefault();
      current.current[shortcut]();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}
