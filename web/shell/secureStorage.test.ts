import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeKeychain, installFakeShell, type FakeShell } from '../test-support/fakeShell.ts';
import { secureGetItem, secureRemoveItem, secureSetItem } from './secureStorage.ts';

const key = 'sb-project-auth-token';
let keychain: Map<string, string>;
let shell: FakeShell;

beforeEach(() => {
  localStorage.clear();
  keychain = new Map();
  shell = installFakeShell(fakeKeychain(keychain));
});

afterEach(() => {
  shell.uninstall();
  vi.restoreAllMocks();
});

describe('inside the shell', () => {
  it('answers from the keychain and leaves a web copy alone', async () => {
    keychain.set(key, 'keychain');
    localStorage.setItem(key, 'web');
    expect(await secureGetItem(key)).toBe('keychain');
    expect(localStorage.getItem(key)).toBe('web');
    expect(shell.commands()).toEqual(['secure_get']);
  });

  it('moves a web session into the keychain once', async () => {
    localStorage.setItem(key, 'web');
    expect(await secureGetItem(key)).toBe('web');
    expect(shell.calls).toEqual([
      { cmd: 'secure_get', args: { key } },
      { cmd: 'secure_set', args: { key, value: 'web' } },
    ]);
    expect(keychain.get(key)).toBe('web');
    expect(localStorage.getItem(key)).toBeNull();

    expect(await secureGetItem(key)).toBe('web');
    expect(shell.commands()).toEqual(['secure_get', 'secure_set', 'secure_get']);
  });

  it('gives none and stores nothing when neither store holds the key', async () => {
    expect(await secureGetItem(key)).toBeNull();
    expect(shell.commands()).toEqual(['secure_get']);
  });

  it('keeps the web copy when the move fails, so the next read tries again', async () => {
    localStorage.setItem(key, 'web');
    shell.handle('secure_set', () => {
      throw 'no storage access';
    });
    await expect(secureGetItem(key)).rejects.toBe('no storage access');
    expect(localStorage.getItem(key)).toBe('web');

    shell.handle('secure_set', fakeKeychain(keychain).secure_set!);
    expect(await secureGetItem(key)).toBe('web');
    expect(localStorage.getItem(key)).toBeNull();
  });

  it('rejects a read with the keychain error without looking at web storage', async () => {
    localStorage.setItem(key, 'web');
    shell.handle('secure_get', () => {
      throw 'keychain locked';
    });
    await expect(secureGetItem(key)).rejects.toBe('keychain locked');
    expect(localStorage.getItem(key)).toBe('web');
  });

  it('writes only to the keychain', async () => {
    await secureSetItem(key, 'session');
    expect(keychain.get(key)).toBe('session');
    expect(localStorage.getItem(key)).toBeNull();
  });

  it('removes from the keychain first, then from web storage', async () => {
    keychain.set(key, 'keychain');
    localStorage.setItem(key, 'web');
    const order: string[] = [];
    shell.handle('secure_delete', ({ key: k }) => {
      order.push(`keychain:${localStorage.getItem(String(k)) ?? 'gone'}`);
      keychain.delete(String(k));
    });
    await secureRemoveItem(key);
    expect(order).toEqual(['keychain:web']);
    expect(keychain.has(key)).toBe(false);
    expect(localStorage.getItem(key)).toBeNull();
  });

  it('removes a key that was never stored', async () => {
    await expect(secureRemoveItem(`${key}-code-verifier`)).resolves.toBeUndefined();
  });

  it('leaves web storage alone when the keychain removal fails', async () => {
    localStorage.setItem(key, 'web');
    shell.handle('secure_delete', () => {
      throw 'no storage access';
    });
    await expect(secureRemoveItem(key)).rejects.toBe('no storage access');
    expect(localStorage.getItem(key)).toBe('web');
  });
});

describe('in a plain browser', () => {
  beforeEach(() => shell.uninstall());

  it('keeps the session in web storage', async () => {
    await secureSetItem(key, 'session');
    expect(localStorage.getItem(key)).toBe('session');
    expect(await secureGetItem(key)).toBe('session');
    await secureRemoveItem(key);
    expect(await secureGetItem(key)).toBeNull();
    expect(shell.calls).toEqual([]);
  });

  it('behaves as if there were no web storage when reaching it throws', async () => {
    vi.spyOn(globalThis, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    await expect(secureSetItem(key, 'session')).resolves.toBeUndefined();
    await expect(secureGetItem(key)).resolves.toBeNull();
    await expect(secureRemoveItem(key)).resolves.toBeUndefined();
    vi.restoreAllMocks();
    expect(localStorage.getItem(key)).toBeNull();
  });
});
