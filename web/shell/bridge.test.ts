import { afterEach, describe, expect, it } from 'vitest';
import { installFakeShell } from '../test-support/fakeShell.ts';
import { invokeShell, isShell, setWindowMinWidth } from './bridge.ts';

afterEach(() => {
  delete window.__KELDRIN__;
});

describe('shell bridge', () => {
  it('knows whether the shell is there', () => {
    expect(isShell()).toBe(false);
    installFakeShell();
    expect(isShell()).toBe(true);
  });

  it('passes answers and error texts through unchanged', async () => {
    installFakeShell({
      secure_get: () => ({ nested: [1] }),
      secure_set: () => {
        throw 'Command secure_set not allowed by ACL';
      },
    });
    await expect(invokeShell('secure_get', { key: 'k' })).resolves.toEqual({ nested: [1] });
    await expect(invokeShell('secure_set', {})).rejects.toBe(
      'Command secure_set not allowed by ACL',
    );
  });

  it('sets the minimum size in logical pixels with the fixed height', async () => {
    const shell = installFakeShell({ 'plugin:window|set_min_size': () => null });
    await setWindowMinWidth(952);
    expect(shell.calls).toEqual([
      {
        cmd: 'plugin:window|set_min_size',
        args: { label: 'main', value: { Logical: { width: 952, height: 600 } } },
      },
    ]);
  });

  it('passes window failures on, and does nothing in a plain browser', async () => {
    installFakeShell();
    await expect(setWindowMinWidth(560)).rejects.toBe(
      'Command plugin:window|set_min_size not found',
    );
    delete window.__KELDRIN__;
    await expect(setWindowMinWidth(560)).resolves.toBeUndefined();
  });
});
