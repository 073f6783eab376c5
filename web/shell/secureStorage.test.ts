import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeKeychain, installFakeShell, type FakeShell } from '../test-support/fakeShell.ts';
import type * as SecureStorage from './secureStorage.ts';
import { patient } from '../test-support/waits.ts';

const key = 'sb-project-auth-token';
let keychain: Map<string, string>;
let shell: FakeShell;
let secureGetItem: typeof SecureStorage.secureGetItem;
let secureSetItem: typeof SecureStorage.secureSetItem;
let secureRemoveItem: typeof SecureStorage.secureRemoveItem;

// Each test is a fresh page: what the adapter knows of the keychain lives as long as the page.
beforeEach(async () => {
  vi.resetModules();
  ({ secureGetItem, secureSetItem, secureRemoveItem } = await import('./secureStorage.ts'));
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

    // The page knows what it moved: the second read asks the keychain nothing.
    expect(await secureGetItem(key)).toBe('web');
    expect(shell.commands()).toEqual(['secure_get', 'secure_set']);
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

describe('one keychain read per key and page', () => {
  it('lets readers that come while a read runs share it', async () => {
    keychain.set(key, 'session');
    const reads = await Promise.all([secureGetItem(key), secureGetItem(key), secureGetItem(key)]);
    expect(reads).toEqual(['session', 'session', 'session']);
    expect(await secureGetItem(key)).toBe('session');
    expect(shell.commands()).toEqual(['secure_get']);
  });

  it('reads each key for itself', async () => {
    keychain.set(key, 'session');
    expect(await secureGetItem(key)).toBe('session');
    expect(await secureGetItem(`${key}-user`)).toBeNull();
    expect(await secureGetItem(`${key}-user`)).toBeNull();
    expect(shell.calls).toEqual([
      { cmd: 'secure_get', args: { key } },
      { cmd: 'secure_get', args: { key: `${key}-user` } },
    ]);
  });

  // Each row: what the page does after its first read, then what a later read gives and
  // whether that read reaches the keychain.
  const cases: {
    name: string;
    act: () => Promise<unknown>;
    fail?: string;
    gives: string | null;
    commands: string[];
  }[] = [
    {
      name: 'a write',
      act: () => secureSetItem(key, 'new'),
      gives: 'new',
      commands: ['secure_get', 'secure_set'],
    },
    {
      name: 'a removal',
      act: () => secureRemoveItem(key),
      gives: null,
      commands: ['secure_get', 'secure_delete'],
    },
    {
      name: 'a failed write',
      act: () => secureSetItem(key, 'new'),
      fail: 'secure_set',
      gives: 'old',
      commands: ['secure_get', 'secure_set', 'secure_get'],
    },
    {
      name: 'a failed removal',
      act: () => secureRemoveItem(key),
      fail: 'secure_delete',
      gives: 'old',
      commands: ['secure_get', 'secure_delete', 'secure_get'],
    },
  ];
  it.each(cases)('after $name', async ({ act, fail, gives, commands }) => {
    keychain.set(key, 'old');
    expect(await secureGetItem(key)).toBe('old');
    if (fail) {
      shell.handle(fail, () => {
        throw 'no storage access';
      });
      await expect(act()).rejects.toBe('no storage access');
    } else {
      await act();
    }
    expect(await secureGetItem(key)).toBe(gives);
    expect(shell.commands()).toEqual(commands);
  });

  it('asks the keychain again after a failed read', async () => {
    shell.handle('secure_get', () => {
      throw 'keychain locked';
    });
    await expect(secureGetItem(key)).rejects.toBe('keychain locked');
    keychain.set(key, 'session');
    shell.handle('secure_get', fakeKeychain(keychain).secure_get!);
    expect(await secureGetItem(key)).toBe('session');
    expect(shell.commands()).toEqual(['secure_get', 'secure_get']);
  });

  it('answers a read that comes while a write runs with what was written', async () => {
    keychain.set(key, 'old');
    let finish = () => {};
    shell.handle('secure_set', ({ value }) => {
      return new Promise<null>((done) => {
        finish = () => {
          keychain.set(key, String(value));
          done(null);
        };
      });
    });
    const write = secureSetItem(key, 'new');
    const read = secureGetItem(key);
    await vi.waitFor(() => expect(shell.commands()).toContain('secure_set'), patient);
    finish();
    await write;
    expect(await read).toBe('new');
    expect(await secureGetItem(key)).toBe('new');
    expect(shell.commands()).toEqual(['secure_set']);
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
