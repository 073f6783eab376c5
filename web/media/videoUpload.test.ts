import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fetchVideoStatus, uploadVideo } from './videoUpload';

const invoke = vi.fn();
const refreshSession = vi.fn();
const rpc = vi.fn();
vi.mock('../backend/client.ts', () => ({
  BackendClient: {
    auth: { refreshSession: () => refreshSession() },
    functions: { invoke: (...args: unknown[]) => invoke(...args) },
    rpc: (...args: unknown[]) => rpc(...args),
  },
}));

const picked = 'blob:picked-video';
const uploadURL = 'https://upload.example/direct/1';
const uid = 'c0ffee'.padEnd(32, '0');
// What the video service was sent, and what it answers.
let sent: { body: FormData; method: string } | undefined;
let answer: Response;

beforeEach(() => {
  sent = undefined;
  answer = new Response('', { status: 200 });
  refreshSession.mockReset().mockResolvedValue({ data: {}, error: null });
  rpc.mockReset().mockResolvedValue({ data: 5, error: null });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      // A QuickTime movie: it is still declared video/mp4 to the service.
      if (url === picked)
        return { blob: async () => new Blob(['moov'], { type: 'video/quicktime' }) };
      sent = { body: init?.body as FormData, method: init?.method ?? 'GET' };
      return answer;
    }),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  invoke.mockReset();
});

describe('uploadVideo', () => {
  it('refreshes the session, sends the file as form field "file" typed video/mp4, charges it', async () => {
    invoke.mockResolvedValueOnce({ data: { uploadURL, uid }, error: null });
    await expect(uploadVideo('u1', picked, { momentId: 'm1' })).resolves.toEqual({ uid, bytes: 4 });
    expect(refreshSession).toHaveBeenCalledBefore(invoke);
    expect(invoke.mock.calls[0]?.[0]).toBe('cf-stream-upload-url');
    const file = sent?.body.get('file') as File;
    expect([sent?.method, file.name, file.type, file.size]).toEqual([
      'POST',
      'upload',
      'video/mp4',
      4,
    ]);
    expect(rpc).toHaveBeenCalledWith('adjust_moment_size', { p_moment_id: 'm1', p_delta: 4 });
  });

  it.each([
    ['its local address, read once', picked, [picked, uploadURL]],
    ['the picked file itself, never fetched', new File(['moov'], 'clip.mov'), [uploadURL]],
  ])('sends and charges %s', async (_label, source, fetched) => {
    invoke.mockResolvedValueOnce({ data: { uploadURL, uid }, error: null });
    await expect(uploadVideo('u1', source, { momentId: 'm1' })).resolves.toEqual({ uid, bytes: 4 });
    expect(vi.mocked(fetch).mock.calls.map(([url]) => url)).toEqual(fetched);
    expect(rpc).toHaveBeenCalledWith('adjust_moment_size', { p_moment_id: 'm1', p_delta: 4 });
  });

  it.each([
    [
      'a server reply',
      {
        data: null,
        error: { message: 'non-2xx', context: new Response('quota exceeded', { status: 429 }) },
      },
      'Failed to mint upload URL: quota exceeded',
    ],
    [
      'an error without reply',
      { data: null, error: { message: 'offline' } },
      'Failed to mint upload URL: offline',
    ],
    ['no data', { data: null, error: null }, 'Failed to mint upload URL: no data'],
    [
      'a reply without uid',
      { data: { uploadURL }, error: null },
      'Failed to mint upload URL: no data',
    ],
  ])('fails when minting meets %s', async (_label, reply, message) => {
    invoke.mockResolvedValueOnce(reply);
    await expect(uploadVideo('u1', picked)).rejects.toThrow(message);
    expect(sent).toBeUndefined();
  });

  it('fails with the status and body of a refusal, charging nothing', async () => {
    invoke.mockResolvedValueOnce({ data: { uploadURL, uid }, error: null });
    answer = new Response('Payload Too Large', { status: 413 });
    await expect(uploadVideo('u1', picked, { momentId: 'm1' })).rejects.toThrow(
      'Cloudflare upload failed: 413 Payload Too Large',
    );
    expect(rpc).not.toHaveBeenCalled();
  });

  it('goes on, with a warning, when the charge fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    invoke.mockResolvedValueOnce({ data: { uploadURL, uid }, error: null });
    rpc.mockResolvedValueOnce({ data: null, error: { message: 'nope' } });
    await expect(uploadVideo('u1', picked, { momentId: 'm1' })).resolves.toEqual({ uid, bytes: 4 });
    expect(warn).toHaveBeenCalledWith('adjust_moment_size(+video) failed:', { message: 'nope' });
  });
});

describe('fetchVideoStatus', () => {
  it.each([
    [
      'a reply',
      () => invoke.mockResolvedValueOnce({ data: { status: 'ready' }, error: null }),
      { status: 'ready' },
    ],
    ['an error', () => invoke.mockResolvedValueOnce({ data: null, error: { message: 'x' } }), null],
    ['no data', () => invoke.mockResolvedValueOnce({ data: null, error: null }), null],
    ['a throw', () => invoke.mockRejectedValueOnce(new Error('x')), null],
  ])('gives what it has for %s', async (_label, arrange, expected) => {
    arrange();
    await expect(fetchVideoStatus(uid)).resolves.toEqual(expected);
    expect(invoke).toHaveBeenLastCalledWith('cf-stream-status', { body: { video_uid: uid } });
  });
});
