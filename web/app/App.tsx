import { useEffect, useMemo, useState } from 'react';
import { pingAppOpened } from '../backend/usage.ts';
import { createMomentSource } from '../moments/momentSource.ts';
import { SignInScreen } from '../session/SignInScreen.tsx';
import { startBridge } from './bridgeWiring.ts';
import { sourceFor } from './earlyListing.ts';
import type { SessionHint } from './firstScreen.ts';
import { loadMainWindowCode, type MainWindowModule } from './mainWindowCode.ts';
import { useSession } from './useSession.ts';
import { unsavedWorkStarting, unsavedWorkStopped } from '../editor/workStart.ts';

// The main window's code is loaded by hand rather than through a suspending lazy component:
// React holds back content that follows a drawn fallback for a while, and the cards would wait
// for that for nothing.
function useMainWindowCode(wanted: boolean): MainWindowModule | null {
  const [view, setView] = useState<MainWindowModule | null>(null);
  useEffect(() => {
    if (!wanted || view) return;
    let live = true;
    loadMainWindowCode().then(
      (code) => {
        if (live) setView(code);
      },
      (error: unknown) => console.error('[App] main window failed to load:', error),
    );
    return () => {
      live = false;
    };
  }, [wanted, view]);
  return view;
}

/** The window before the session is known: its colour and a strip that moves the window. */
export function BlankWindow() {
  return (
    <div className="fixed inset-0 bg-window">
      <div className="h-14 w-full" data-keldrin-drag-region="" />
    </div>
  );
}

export interface AppProps {
  /** What the shell said about a stored session when it served the page. */
  hint?: SessionHint;
  /** Typed into the sign-in screen drawn before the page ran. */
  typedPhone?: string;
}

/** The page's root: the session decides between the sign-in screen and the main window. */
export function App({ hint = 'unknown', typedPhone = '' }: AppProps) {
  const session = useSession(hint);
  const userId = session?.user.id ?? null;
  // One source per user: a token refresh brings a new session of the same user and must not
  // make the main window list again.
  // Its listing starts at once, while the main window's code still loads.
  const source = useMemo(() => (userId ? sourceFor(userId, createMomentSource) : null), [userId]);
  // A stored session will most likely be signed in: the window's code loads while the
  // keychain is read, not after.
  const mainWindow = useMainWindowCode(source !== null || (hint === 'stored' && session !== null));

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
    unsavedWorkStarting();
    void import('../editor/pageUnsavedWork.ts').then(({ startUnsavedWork }) => {
      if (live) stop = startUnsavedWork(userId);
    });
    return () => {
      live = false;
      if (stop) stop();
      else unsavedWorkStopped();
    };
  }, [userId]);

  if (source) return mainWindow ? <mainWindow.MainWindow source={source} /> : <BlankWindow />;
  if (session === undefined) return <BlankWindow />;
  return <SignInScreen typedPhone={typedPhone} />;
}
