// The page's entry. A person without a stored session already sees the sign-in screen, drawn
// from index.html; the page's script (the bulk of its start-up) then waits until that screen
// is on screen instead of holding up its first frame. Everyone else's start goes on at once.
import '../kit/theme.css';
import { sessionKey } from '../backend/settings.ts';
import { secureGetItem } from '../shell/secureStorage.ts';
import { sessionHint } from './firstScreen.ts';

/** Once the window shows and has drawn a frame of its page (a hidden page draws nothing). */
async function onScreen(): Promise<void> {
  while (document.visibilityState !== 'visible') {
    await new Promise((shown) => {
      document.addEventListener('visibilitychange', shown, { once: true });
    });
  }
  await new Promise((drawn) =>
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(drawn))),
  );
}

const hint = sessionHint();
if (hint === 'stored') {
  // The session is read from the keychain while the page's script loads; the backend client's
  // own first read then shares that answer instead of asking after it has started.
  void secureGetItem(sessionKey).catch(() => undefined);
  // Fetched beside the view's code and run as soon as it arrives: the listing is then under
  // way while React's code still loads and runs.
  import('./storedStart.ts').catch(() => undefined);
}
if (hint === 'none') {
  // The drawn form is only a picture until the page takes it over: Return in it must not
  // send the form away as a page load.
  document.addEventListener(
    'submit',
    (event) => {
      if (event.target instanceof Element && event.target.closest('[data-first-screen]')) {
        event.preventDefault();
      }
    },
    { capture: true },
  );
  await onScreen();
}
await import('./main.tsx');
