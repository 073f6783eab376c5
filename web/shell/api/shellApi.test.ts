import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../../test-support/fakeShell.ts';
import { getVersion } from './app.ts';
import { invoke } from './core.ts';
import { listen } from './event.ts';
import { check, type DownloadEvent } from './updater.ts';

afterEach(() => {
  delete window.__KELDRIN__;
});

describe('shell script interface', () => {
  it('rejects a call when there is no shell', async () => {
    await expect(invoke('plugin:app|version')).rejects.toThrow('not available');
  });

  it('asks for the version', async () => {
    const shell = installFakeShell({ 'plugin:app|version': () => '0.1.7' });
    await expect(getVersion()).resolves.toBe('0.1.7');
    expect(shell.calls[0]).toEqual({ cmd: 'plugin:app|version', args: {} });
  });

  it('delivers events to the listener until it is removed', async () => {
    const shell = installFakeShell({
      'plugin:event|listen': () => 3,
      'plugin:event|unlisten': () => null,
    });
    const heard = vi.fn();
    const unlisten = await listen<string>('menu-sign-out', (event) => heard(event.payload));
    const handler = shell.calls[0]?.args.handler as number;
    shell.runCallback(handler, { event: 'menu-sign-out', id: 3, payload: 'x' });
    unlisten();
    unlisten();
    shell.runCallback(handler, { event: 'menu-sign-out', id: 3, payload: 'y' });
    expect(heard.mock.calls).toEqual([['x']]);
    expect(shell.commands()).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
  });

  it('drops the callback when the subscription is refused', async () => {
    const shell = installFakeShell({
      'plugin:event|listen': () => {
        throw 'Command plugin:event|listen not allowed by ACL';
      },
    });
    await expect(listen('menu-sign-out', vi.fn())).rejects.toContain('not allowed');
    expect(() => shell.runCallback(1, {})).not.toThrow();
  });

  it('reports download progress through the channel and answers no update with null', async () => {
    const progress: DownloadEvent[] = [];
    const shell = installFakeShell({ 'plugin:updater|check': () => null });
    await expect(check()).resolves.toBeNull();

    shell.handle('plugin:updater|check', () => ({
      rid: 2,
      currentVersion: '0.1.7',
      version: '0.1.8',
    }));
    shell.handle('plugin:updater|download_and_install', ({ onEvent }) => {
      const channel = onEvent as number;
      shell.runCallback(channel, { event: 'Started', data: { contentLength: 10 } });
      shell.runCallback(channel, { event: 'Progress', data: { chunkLength: 10 } });
      shell.runCallback(channel, { event: 'Finished' });
      return null;
    });
    const update = await check();
    expect(update?.version).toBe('0.1.8');
    await update?.downloadAndInstall((event) => progress.push(event));
    expect(progress.map((event) => event.event)).toEqual(['Started', 'Progress', 'Finished']);
    expect(shell.calls.at(-1)?.args).toMatchObject({ rid: 2 });
  });
});
