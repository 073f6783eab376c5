import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MomentSource } from '../moments/momentSource.ts';
import type { Session } from '../session/session.ts';
import { App } from './App.tsx';
import { patient } from '../test-support/waits.ts';

const mocks = vi.hoisted(() => {
  const order: string[] = [];
  return {
    order,
    session: {
      readSession: vi.fn<() => Promise<Session | null>>(),
      onSessionChange: vi.fn<(listener: (session: Session | null) => void) => () => void>(),
      signOutLocally: vi.fn(async () => void order.push('signOut')),
    },
    clearStreamTokens: vi.fn(() => void order.push('clearTokens')),
    pingAppOpened: vi.fn(async () => undefined),
    stopUpdates: vi.fn(),
    startUpdateSchedule: vi.fn(),
    reportPolicyViolations: vi.fn(),
    stopSignOut: vi.fn(),
    listenForMenuSignOut: vi.fn<(handler: () => void) => () => void>(),
    list: vi.fn<(userId: string) => Promise<never>>(() => new Promise(() => undefined)),
    createMomentSource: vi.fn(
      (userId: string) => ({ userId, list: () => mocks.list(userId) }) as unknown as MomentSource,
    ),
    mainWindowSources: [] as MomentSource[],
    startUnsavedWork: vi.fn((_userId: string) => vi.fn()),
  };
});
// The journal has its tests of its own; loaded for real it would outlive a case that ends
// before its import does, and then load into a torn-down page.
vi.mock('../editor/pageUnsavedWork.ts', () => ({
  startUnsavedWork: mocks.startUnsavedWork,
  currentUnsavedWork: () => undefined,
}));
vi.mock('../session/session.ts', () => mocks.session);
vi.mock('../media/streamTokens.ts', () => ({ clearStreamTokens: mocks.clearStreamTokens }));
vi.mock('../backend/usage.ts', () => ({ pingAppOpened: mocks.pingAppOpened }));
vi.mock('../shell/updates.ts', () => ({ startUpdateSchedule: mocks.startUpdateSchedule }));
vi.mock('../shell/violations.ts', () => ({
  reportPolicyViolations: mocks.reportPolicyViolations,
}));
vi.mock('../shell/menuSignOut.ts', () => ({
  listenForMenuSignOut: mocks.listenForMenuSignOut,
}));
vi.mock('../moments/momentSource.ts', () => ({ createMomentSource: mocks.createMomentSource }));
vi.mock('./MainWindow.tsx', () => ({
  MainWindow: ({ source }: { source: MomentSource }) => {
    mocks.mainWindowSources.push(source);
    return <div data-testid="main">{source.userId}</div>;
  },
}));
vi.mock('../session/SignInScreen.tsx', () => ({
  SignInScreen: ({ typedPhone }: { typedPhone?: string }) => (
    <div data-testid="sign-in">{typedPhone}</div>
  ),
}));

const sessionOf = (userId: string, token = 'a') =>
  ({ user: { id: userId }, access_token: token }) as unknown as Session;

let notify: (session: Session | null) => void = () => undefined;
let signOutHandler: () => void = () => undefined;
let storedRead: { resolve: (session: Session | null) => void };

beforeEach(() => {
  vi.clearAllMocks();
  mocks.order.length = 0;
  mocks.mainWindowSources.length = 0;
  mocks.session.readSession.mockImplementation(
    () => new Promise((resolve) => (storedRead = { resolve })),
  );
  // Every subscriber hears a change (the root, and a Sign Out watching for the session's end).
  const listeners = new Set<(session: Session | null) => void>();
  notify = (session) => {
    for (const listener of [...listeners]) listener(session);
  };
  mocks.session.onSessionChange.mockImplementation((listener) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  });
  mocks.startUpdateSchedule.mockReturnValue(mocks.stopUpdates);
  mocks.listenForMenuSignOut.mockImplementation((handler) => {
    signOutHandler = handler;
    return mocks.stopSignOut;
  });
});
afterEach(cleanup);

const shown = () =>
  screen.queryByTestId('main')
    ? 'main'
    : screen.queryByTestId('sign-in')
      ? 'sign-in'
      : document.querySelector('[data-keldrin-drag-region]')
        ? 'blank'
        : 'nothing';

describe('session gate', () => {
  it('is blank until the stored session is read, then signs in or shows the main window', async () => {
    render(<App />);
    expect(shown()).toBe('blank');
    await act(async () => storedRead.resolve(null));
    expect(shown()).toBe('sign-in');
    await act(async () => notify(sessionOf('ava')));
    expect(shown()).toBe('main');
    expect(screen.getByTestId('main').textContent).toBe('ava');
  });

  it('signs in from the first frame when the shell said no session is stored', async () => {
    render(<App hint="none" typedPhone="555 010" />);
    expect(shown()).toBe('sign-in');
    expect(screen.getByTestId('sign-in').textContent).toBe('555 010');
    // The keychain still decides: a session it does have opens the main window.
    await act(async () => storedRead.resolve(sessionOf('ava')));
    expect(shown()).toBe('main');
  });

  it('stays blank, never the sign-in screen, until a session the shell said is stored is read', async () => {
    render(<App hint="stored" />);
    await act(async () => undefined);
    expect(shown()).toBe('blank');
    await act(async () => storedRead.resolve(sessionOf('ava')));
    expect(shown()).toBe('main');
  });

  it('signs in when the stored read fails, and still follows the client after it', async () => {
    mocks.session.readSession.mockRejectedValueOnce(new Error('keyring locked'));
    render(<App />);
    await act(async () => undefined);
    expect(shown()).toBe('sign-in');
    await act(async () => notify(sessionOf('ava')));
    expect(shown()).toBe('main');
  });

  it('keeps a change that came before a failed stored read', async () => {
    let failRead: (error: Error) => void = () => undefined;
    mocks.session.readSession.mockImplementationOnce(
      () => new Promise((_resolve, reject) => (failRead = reject)),
    );
    render(<App />);
    await act(async () => notify(sessionOf('ben')));
    await act(async () => failRead(new Error('keyring locked')));
    expect(shown()).toBe('main');
  });

  it('takes a change that comes before the stored read, and ignores the later read', async () => {
    render(<App />);
    await act(async () => notify(sessionOf('ben')));
    expect(shown()).toBe('main');
    await act(async () => storedRead.resolve(null));
    expect(shown()).toBe('main');
  });

  it('builds one source per user: a token refresh keeps it, another user gets a new one', async () => {
    render(<App />);
    await act(async () => storedRead.resolve(sessionOf('ava', 'first')));
    await act(async () => notify(sessionOf('ava', 'refreshed')));
    expect(mocks.createMomentSource).toHaveBeenCalledTimes(1);
    expect(new Set(mocks.mainWindowSources).size).toBe(1);
    expect(mocks.pingAppOpened.mock.calls).toEqual([['ava']]);
    await vi.waitFor(() => expect(mocks.startUnsavedWork.mock.calls).toEqual([['ava']]), patient);
    await act(async () => notify(null));
    expect(shown()).toBe('sign-in');
    await act(async () => notify(sessionOf('ben')));
    expect(mocks.createMomentSource.mock.calls).toEqual([['ava'], ['ben']]);
    expect(mocks.pingAppOpened.mock.calls).toEqual([['ava'], ['ben']]);
  });
});

describe('main window start', () => {
  it('lists as soon as the stored session is read', async () => {
    render(<App />);
    expect(mocks.list).not.toHaveBeenCalled();
    await act(async () => storedRead.resolve(sessionOf('ava')));
    expect(mocks.list.mock.calls).toEqual([['ava']]);
  });
});

describe('bridge wiring', () => {
  it('starts the schedule, the reports and the menu listener, and stops them at unmount', () => {
    const view = render(<App />);
    expect(mocks.startUpdateSchedule).toHaveBeenCalledTimes(1);
    expect(mocks.reportPolicyViolations).toHaveBeenCalledTimes(1);
    expect(mocks.listenForMenuSignOut).toHaveBeenCalledTimes(1);
    view.unmount();
    expect(mocks.stopUpdates).toHaveBeenCalledTimes(1);
    expect(mocks.stopSignOut).toHaveBeenCalledTimes(1);
  });

  it('Sign Out from the menu signs out here, then forgets the playback tokens', async () => {
    render(<App />);
    await act(async () => storedRead.resolve(sessionOf('ava')));
    signOutHandler();
    await vi.waitFor(() => expect(mocks.order).toEqual(['signOut', 'clearTokens']), patient);
    await act(async () => notify(null));
    expect(shown()).toBe('sign-in');
  });
});
