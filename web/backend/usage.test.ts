import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test-support/fakeShell.ts';
import { analyticsCaptureUrl, analyticsKey } from './settings.ts';

let shell: FakeShell;
let fetchMock: ReturnType<typeof vi.fn>;

const load = async () => {
  vi.resetModules();
  return import('./usage.ts');
};

beforeEach(() => {
  shell = installFakeShell({ 'plugin:app|version': () => '0.1.7' });
  fetchMock = vi.fn(async () => new Response(null, { status: 200 }));
  vi.stubGlobal('fetch', fetchMock);
});

afterEach(() => {
  shell.uninstall();
  vi.unstubAllGlobals();
  vi.doUnmock('./settings.ts');
});

const sentUsers = () =>
  fetchMock.mock.calls.map(
    ([, init]) => JSON.parse(String((init as RequestInit).body)).distinct_id,
  );

describe('pingAppOpened', () => {
  it('sends one event per change of user: A, A, B, A sends three', async () => {
    const { pingAppOpened } = await load();
    for (const user of ['A', 'A', 'B', 'A']) await pingAppOpened(user);
    expect(sentUsers()).toEqual(['A', 'B', 'A']);
  });

  it('posts exactly the event body, members in order, with one header', async () => {
    const { pingAppOpened } = await load();
    await pingAppOpened('user-1');
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(url).toBe(analyticsCaptureUrl);
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(init.body).toBe(
      JSON.stringify({
        api_key: analyticsKey,
        event: 'mac_app_opened',
        distinct_id: 'user-1',
        properties: { platform: 'mac', app_version: '0.1.7' },
      }),
    );
  });

  it('swallows failures and does not retry for the same user', async () => {
    fetchMock.mockRejectedValue(new TypeError('offline'));
    const { pingAppOpened } = await load();
    await expect(pingAppOpened('A')).resolves.toBeUndefined();
    await pingAppOpened('A');
    expect(fetchMock).toHaveBeenCalledTimes(1);
    shell.handle('plugin:app|version', () => {
      throw 'no version';
    });
    await expect(pingAppOpened('B')).resolves.toBeUndefined();
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it('sends nothing in a plain browser', async () => {
    shell.uninstall();
    const { pingAppOpened } = await load();
    await pingAppOpened('A');
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('sends nothing from a build without an analytics key', async () => {
    const real = await vi.importActual<typeof import('./settings.ts')>('./settings.ts');
    vi.doMock('./settings.ts', () => ({ ...real, analyticsKey: '' }));
    const { pingAppOpened } = await load();
    await pingAppOpened('A');
    expect(fetchMock).not.toHaveBeenCalled();
    expect(shell.calls).toEqual([]);
  });
});
