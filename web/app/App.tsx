import { lazy, Suspense, useEffect, useMemo } from 'react';
import { pingAppOpened } from '../backend/usage.ts';
import { createMomentSource } from '../moments/momentSource.ts';
import { SignInScreen } from '../session/SignInScreen.tsx';
import { startBridge } from './bridgeWiring.ts';
import { useSession } from './useSession.ts';

// The main window and everything it shows (editor, media, sharing) load only once someone is
// signed in, so the sign-in screen's first frame does not wait for them.
const MainWindow = lazy(() =>
  import('./MainWindow.tsx').then(({ MainWindow }) => ({ default: MainWindow })),
);

/** The window before the session is known: its colour and a strip that moves the window. */
export function BlankWindow() {
  return (
    <div className="fixed inset-0 bg-window">
      <div className="h-14 w-full" data-keldrin-drag-region="" />
    </div>
  );
}

/** The page's root: the session decides between the sign-in screen and the main window. */
export function App() {
  const session = useSession();
  const userId = session?.user.id ?? null;
  // One source per user: a token refresh brings a new session of the same user and must not
  // make the main window list again.
  const source = useMemo(() => (userId ? createMomentSource(userId) : null), [userId]);

  useEffect(() => startBridge(), []);

  useEffect(() => {
    if (userId) void pingAppOpened(userId);
  }, [userId]);

  // What this person typed and the server does not have yet is saved again, also after a
  // restart; loaded with the editor, which it belongs to.
  useEffect(() => {
    if (!userId) return;
    let stop: (() => void) | undefined;
    let live = true;
    void import('../editor/pageUnsavedWork.ts').then(({ startUnsavedWork }) => {
      if (live) stop = startUnsavedWork(userId);
    });
    return () => {
      live = false;
      stop?.();
    };
  }, [userId]);

  if (source) {
    return (
      <Suspense fallback={<BlankWindow />}>
        <MainWindow source={source} />
      </Suspense>
    );
  }
  if (session === undefined) return <BlankWindow />;
  return <SignInScreen />;
}
