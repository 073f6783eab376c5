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

export async function secureGetItem(key: string): Promise<string | null> {
  if (!isShell()) return webGet(key);
  const stored = await invokeShell<string | null>('secure_get', { key });
  if (stored !== null && stored !== undefined) return stored;
  const legacy = webGet(key);
  if (legacy === null) return null;
  // Only once the keychain holds it is the web copy dropped; a failed move keeps it for the
  // next read to try again.
  await invokeShell('secure_set', { key, value: legacy });
  webRemove(key);
  return legacy;
}

export async function secureSetItem(key: string, value: string): Promise<void> {
  if (!isShell()) {
    webSet(key, value);
    return;
  }
  await invokeShell('secure_set', { key, value });
}

export async function secureRemoveItem(key: string): Promise<void> {
  if (isShell()) await invokeShell('secure_delete', { key });
  webRemove(key);
}

/** The session storage handed to the backend client. */
export const SecureStorageAdapter = {
  getItem: secureGetItem,
  setItem: secureSetItem,
  removeItem: secureRemoveItem,
};
