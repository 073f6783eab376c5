// Where the backend client keeps its login session: the keychain inside the shell, web storage
// in a plain browser. A session left in web storage by an older build moves into the keychain
// at the first read that finds the keychain empty.
import { invokeShell, isShell } from './bridge.ts';

// Web storage can be switched off, in which case even touching `localStorage` throws; the
// adapter then behaves as if there were none.
function webStorage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function webGet(key: string): string | null {
  try {
    return webStorage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function webSet(key: string, value: string): void {
  try {
    webStorage()?.setItem(key, value);
  } catch {
    // Nothing to keep it in.
  }
}

function webRemove(key: string): void {
  try {
    webStorage()?.removeItem(key);
  } catch {
    // Nothing to remove it from.
  }
}

// What the keychain holds, as far as this page knows: each key is read from the keychain once
// per page, and readers that come while that read runs share it. The backend client reads
// its session again before every request; without this each of those reads would be a
// keychain round trip, and the requests would go out one after another. The page is the only
// writer of its items, so after its own write or removal it knows the answer; a failed read
// is forgotten, and the next read asks the keychain again.
const known = new Map<string, Promise<string | null>>();

// `moveWebCopy` is false after a failed change: the change said what should become of the
// key, and a web copy is not to be moved into the keychain behind its back.
async function readKeychain(key: string, moveWebCopy = true): Promise<string | null> {
  const stored = await invokeShell<string | null>('secure_get', { key });
  if (stored !== null && stored !== undefined) return stored;
  if (!moveWebCopy) return null;
  const legacy = webGet(key);
  if (legacy === null) return null;
  // Only once the keychain holds it is the web copy dropped; a failed move keeps it for the
  // next read to try again.
  await invokeShell('secure_set', { key, value: legacy });
  webRemove(key);
  return legacy;
}

// Keeps `read` as the page's answer for `key` until it fails.
function remember(key: string, read: Promise<string | null>): Promise<string | null> {
  known.set(key, read);
  read.catch(() => {
    if (known.get(key) === read) known.delete(key);
  });
  return read;
}

export function secureGetItem(key: string): Promise<string | null> {
  if (!isShell()) return Promise.resolve(webGet(key));
  return known.get(key) ?? remember(key, readKeychain(key));
}

// A keychain change: reads that come while it runs wait for it and get what it leaves (after a
// failure, whatever the keychain then holds), whatever order the shell answers commands in.
async function change(key: string, run: () => Promise<unknown>, after: string | null) {
  const done = run().then(() => after);
  remember(
    key,
    done.catch(() => readKeychain(key, false)),
  );
  await done;
}

export async function secureSetItem(key: string, value: string): Promise<void> {
  if (!isShell()) {
    webSet(key, value);
    return;
  }
  await change(key, () => invokeShell('secure_set', { key, value }), value);
}

export async function secureRemoveItem(key: string): Promise<void> {
  if (isShell()) await change(key, () => invokeShell('secure_delete', { key }), null);
  webRemove(key);
}

/** The session storage handed to the backend client. */
export const SecureStorageAdapter = {
  getItem: secureGetItem,
  setItem: secureSetItem,
  removeItem: secureRemoveItem,
};
