import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test-support/fakeShell.ts';

let shell: FakeShell;
let info: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;

// The update flag lives for the page's life, so each test loads a fresh page's module.
const load = async () => {
  vi.resetModules();
  return import('./updates.ts');
};
const update = { rid: 7, currentVersion: '0.1.7', version: '0.1.8' };
const checks = () => shell.commands().filter((cmd) => cmd === 'plugin:updater|check').length;
const period = 6 * 60 * 60 * 1000;

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
  info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('checkForUpdates', () => {
  it('installs a found update once and checks no more in this run', async () => {
    shell.handle('plugin:updater|check', () => update);
    shell.handle('plugin:updater|download_and_install', () => null);
    const { checkForUpdates } = await load();
    await checkForUpdates();
    expect(shell.commands()).toEqual([
      'plugin:updater|check',
      'plugin:updater|download_and_install',
    ]);
    expect(shell.calls[1]?.args).toMatchObject({ rid: 7 });
    expect(info).toHaveBeenCalledWith('[updates] 0.1.8 installed; runs next launch');
    await checkForUpdates();
    expect(checks()).toBe(1);
  });

  it.each([
    ['the check', 'plugin:updater|check'],
    ['the install', 'plugin:updater|download_and_install'],
  ])('logs a failure of %s, never rejects, and lets the next check run', async (_name, failing) => {
    shell.handle('plugin:updater|check', () => update);
    shell.handle('plugin:updater|download_and_install', () => null);
    shell.handle(failing, () => {
      throw 'signature mismatch';
    });
    const { checkForUpdates } = await load();
    await expect(checkForUpdates()).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('[updates] check failed:', 'signature mismatch');
    await checkForUpdates();
    expect(checks()).toBe(2);
  });
});

describe('startUpdateSchedule', () => {
  it('checks at once and every six hours while no update is found, until stopped', async () => {
    shell.handle('plugin:updater|check', () => null);
    const { startUpdateSchedule } = await load();
    const stop = startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(period - 1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(2);
    stop();
    await vi.advanceTimersByTimeAsync(3 * period);
    expect(checks()).toBe(2);
  });

  it('retries six hours after a failed install, then stays quiet after a good one', async () => {
    let installs = 0;
    shell.handle('plugin:updater|check', () => update);
    shell.handle('plugin:updater|download_and_install', () => {
      if (++installs === 1) throw 'disk full';
      return null;
    });
    const { startUpdateSchedule } = await load();
    const stop = startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(0);
    expect(warn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(period);
    expect(installs).toBe(2);
    await vi.advanceTimersByTimeAsync(4 * period);
    expect(checks()).toBe(2);
    stop();
  });

  it('does nothing in a plain browser', async () => {
    shell.uninstall();
    const { startUpdateSchedule } = await load();
    const stop = startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(2 * period);
    expect(shell.calls).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
    stop();
  });
});
