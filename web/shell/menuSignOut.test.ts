import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test-support/fakeShell.ts';
import { listenForMenuSignOut } from './menuSignOut.ts';
import { patient } from '../test-support/waits.ts';

afterEach(() => {
  delete window.__KELDRIN__;
});

function shellWithEvents() {
  let resolveListen: (id: number) => void = () => undefined;
  const shell = installFakeShell({
    'plugin:event|listen': () => new Promise<number>((resolve) => (resolveListen = resolve)),
    'plugin:event|unlisten': () => null,
  });
  const handlerId = () => shell.calls.find((c) => c.cmd === 'plugin:event|listen')?.args.handler;
  return { shell, listening: () => resolveListen, handlerId };
}

// Lets every pending promise reaction run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('listenForMenuSignOut', () => {
  it('calls the handler for each menu event until stopped', async () => {
    const { shell, listening, handlerId } = shellWithEvents();
    const handler = vi.fn();
    const stop = listenForMenuSignOut(handler);
    await vi.waitFor(() => expect(handlerId()).toBeTypeOf('number'), patient);
    expect(shell.calls[0]?.args.event).toBe('menu-sign-out');
    listening()(41);
    await settle();
    shell.runCallback(handlerId() as number, { event: 'menu-sign-out', id: 41, payload: null });
    expect(handler).toHaveBeenCalledTimes(1);
    stop();
    shell.runCallback(handlerId() as number, { event: 'menu-sign-out', id: 41, payload: null });
    expect(handler).toHaveBeenCalledTimes(1);
    await vi.waitFor(
      () =>
        expect(shell.calls[1]).toEqual({
          cmd: 'plugin:event|unlisten',
          args: { event: 'menu-sign-out', eventId: 41 },
        }),
      patient,
    );
  });

  it('removes a subscription that arrives after an early stop', async () => {
    const { shell, listening, handlerId } = shellWithEvents();
    const handler = vi.fn();
    const stop = listenForMenuSignOut(handler);
    stop();
    await vi.waitFor(() => expect(handlerId()).toBeTypeOf('number'), patient);
    listening()(5);
    await vi.waitFor(() => expect(shell.commands()).toContain('plugin:event|unlisten'), patient);
    shell.runCallback(handlerId() as number, { event: 'menu-sign-out', id: 5, payload: null });
    expect(handler).not.toHaveBeenCalled();
  });

  it('is inert in a plain browser', () => {
    const stop = listenForMenuSignOut(vi.fn());
    expect(() => stop()).not.toThrow();
  });
});
