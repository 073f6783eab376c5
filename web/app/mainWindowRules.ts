// The main window's rules that need no React: where the sidebar's state is kept, which keys
// are the shortcuts, and the files dropped outside any drop target.

export const sidebarKey = 'keldrin.sidebarOpen';

/** Closed only when the stored value is exactly "0"; storage that fails counts as open. */
export function readSidebarOpen(): boolean {
  try {
    return globalThis.localStorage.getItem(sidebarKey) !== '0';
  } catch {
    return true;
  }
}

export function storeSidebarOpen(open: boolean): void {
  try {
    globalThis.localStorage.setItem(sidebarKey, open ? '1' : '0');
  } catch {
    // The next launch opens the sidebar; nothing else depends on it.
  }
}

/** The window's minimum width for the sidebar's state (the height minimum stays 600). */
export function minWindowWidth(sidebarOpen: boolean): number {
  return sidebarOpen ? 952 : 560;
}

/**
 * Files dropped anywhere but on a drop target of their own are never opened by the web view:
 * the window cancels drags that carry files. Returns the function that stops it.
 */
export function holdStrayFiles(target: Window = window): () => void {
  const hold = (event: DragEvent) => {
    if (event.dataTransfer?.types.includes('Files')) event.preventDefault();
  };
  target.addEventListener('dragover', hold);
  target.addEventListener('drop', hold);
  return () => {
    target.removeEventListener('dragover', hold);
    target.removeEventListener('drop', hold);
  };
}

export type Shortcut = 'toggleSidebar' | 'newMoment';

type ShortcutKeys = Pick<KeyboardEvent, 'code' | 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey'>;

/** The page runs on a Mac, where Command is the shortcut key. */
export function primaryModifierIsMeta(platform = globalThis.navigator?.platform ?? ''): boolean {
  return /^Mac/i.test(platform);
}

/**
 * The two shortcuts, matched on the physical key: Command + Option + S toggles the sidebar
 * (Shift is not examined), Command + N without Option or Shift makes a new moment. On a Mac
 * only Command counts and Control is not examined; elsewhere Control, as people there expect,
 * and the Meta key, as on a Mac, both count.
 */
export function shortcutOf(event: ShortcutKeys, metaIsPrimary: boolean): Shortcut | null {
  const primary = metaIsPrimary ? event.metaKey : event.metaKey || event.ctrlKey;
  if (!primary) return null;
  if (event.altKey && event.code === 'KeyS') return 'toggleSidebar';
  if (!event.altKey && !event.shiftKey && event.code === 'KeyN') return 'newMoment';
  return null;
}

/** The new-moment shortcut as the New button's tooltip names it on this platform. */
export function newMomentShortcutLabel(metaIsPrimary: boolean): string {
  return metaIsPrimary ? '⌘N' : 'Ctrl+N';
}
