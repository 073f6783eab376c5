import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { settings } from '../backend/settings';
import { clearStreamTokens, ensureStreamTokens, useSignedUrl, videoDomainOf } from './streamTokens';

const invoke = vi.fn();
vi.mock('../backend/client.ts', () => ({
  BackendClient: { functions: { invoke: (...args: unknown[]) => invoke(...args) } },
}));

const uid = 'ab'.repeat(16);
const address = `${settings.video.domainSource}/${uid}/manifest/video.m3u8`;

afterEach(() => {
  clearStreamTokens();
  invoke.mockReset();
});

describe('useSignedUrl', () => {
  it('draws the view again with the token once it arrives, and nothing without one', async () => {
    invoke.mockResolvedValue({
      data: { tokens: { [uid]: 'tok' }, expires_at: '2099-01-01T00:00:00Z' },
      error: null,
    });
    const { result } = renderHook(() => useSignedUrl(address));
    expect(result.current).toBeNull();
    await act(() => ensureStreamTokens([{ id: 'm1', media: [{ type: 'video', video_uid: uid }] }]));
    expect(invoke).toHaveBeenCalledWith('stream-sign', { body: { moment_ids: ['m1'] } });
    expect(result.current).toBe(`${settings.video.domainSource}/tok/manifest/video.m3u8`);
    act(() => clearStreamTokens());
    expect(result.current).toBeNull();
  });
});

describe('videoDomainOf', () => {
  it.each([
    ['http://127.0.0.1:54322', '127.0.0.1:54322'],
    ['https://*.cloudflarestream.com', 'cloudflarestream.com'],
    ['videodelivery.net', 'videodelivery.net'],
  ])('%s → %s', (source, domain) => {
    expect(videoDomainOf(source)).toBe(domain);
  });
});
