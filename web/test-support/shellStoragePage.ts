// Entry of a test page that runs the page's session storage inside the real shell: the native
// test loads it into a web view with the shell's bridge and calls these steps one by one,
// checking the keychain in between.
import { secureGetItem, secureRemoveItem, secureSetItem } from '../shell/secureStorage.ts';
import { isShell } from '../shell/bridge.ts';

const steps = {
  isShell: async () => isShell(),
  /** Puts a session where an older build left it, then reads it as the backend client does. */
  async readLegacy(key: string, value: string) {
    localStorage.setItem(key, value);
    const read = await secureGetItem(key);
    return { read, webCopy: localStorage.getItem(key) };
  },
  read: (key: string) => secureGetItem(key),
  write: (key: string, value: string) => secureSetItem(key, value),
  remove: (key: string) => secureRemoveItem(key),
  webCopy: async (key: string) => localStorage.getItem(key),
};

(window as unknown as { pageStorage: typeof steps }).pageStorage = steps;
