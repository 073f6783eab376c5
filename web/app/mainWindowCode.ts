// The main window and everything it shows (editor, media, sharing) load only once someone is
// signed in, so the sign-in screen's first frame does not wait for them.
export type MainWindowModule = typeof import('./MainWindow.tsx');

let loading: Promise<MainWindowModule> | null = null;

/** The main window's code, loaded once; a failed load is tried again by the next caller. */
export function loadMainWindowCode(): Promise<MainWindowModule> {
  loading ??= import('./MainWindow.tsx').catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}
