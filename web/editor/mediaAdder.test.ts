import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getPendingUploads, subscribePendingUploads } from '../media/pendingUploads.ts';
import type { Moment, UploadEvent } from '../backend/records.ts';
import { onUploadEvent } from '../media/uploadEvents.ts';
import { releaseVideoPreview, videoPreviewOf } from '../media/videoPreviews.ts';
import { addMediaFiles, collaboratorMayAdd, type MediaAdderServices } from './mediaAdder.ts';
import {
  followUnfinishedVideos,
  VIDEO_STATUS_INTERVAL_MS,
  VIDEO_STATUS_POLLS,
} from './videoStatus.ts';
import { patient } from '../test-support/waits.ts';

const MB = 1_000_000;

/** A file of `size` bytes without holding them: only its size, type and name matter here. */
function file(name: string, type: string, size = 10): File {
  const picked = new File([], name, { type, lastModified: Date.UTC(2026, 0, 2) });
  Object.defineProperty(picked, 'size', { value: size });
  return picked;
}

function makeServices(overrides: Partial<MediaAdderServices> = {}): MediaAdderServices {
  let urls = 0;
  return {
    listCollaborators: vi.fn(async () => []),
    fetchUploadBudget: vi.fn(async () => ({ currentBytes: 0, cap: 1000 * MB })),
    appendMediaItem: vi.fn(async () => undefined),
    loadMoment: vi.fn(async () => ({ media: [] }) as unknown as Moment),
    readCaptureDate: vi.fn(async () => '2025-05-05T10:00:00.000Z'),
    uploadPhoto: vi.fn(async () => ({ url: 'https://x/p.jpg', bytes: 5, blurhash: 'BH' })),
    uploadVideo: vi.fn(async () => ({ uid: 'vid1', bytes: 7 })),
    fetchVideoStatus: vi.fn(async () => ({ status: 'processing' })),
    invokeFunction: vi.fn(async () => ({ error: null })),
    readVideoDuration: vi.fn(async () => 10),
    createObjectUrl: vi.fn(() => `blob:${++urls}`),
    revokeObjectUrl: vi.fn(),
    ...overrides,
  };
}

let events: UploadEvent[];
let stopEvents: () => void;
beforeEach(() => {
  events = [];
  stopEvents = onUploadEvent((event) => events.push(event));
});
afterEach(() => {
  stopEvents();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function add(files: File[], services = makeServices()) {
  const notices: string[] = [];
  await addMediaFiles(files, {
    momentId: 'm1',
    userId: 'u1',
    services,
    notify: (text) => notices.push(text),
  });
  return { notices, services };
}

describe('checks before uploading', () => {
  it.each([
    [
      'a file that is not a photo or video',
      [file('a.pdf', 'application/pdf')],
      100,
      ["a.pdf isn't a photo or video."],
    ],
    ['a file without a type', [file('noname', '')], 100, ["noname isn't a photo or video."]],
    [
      'a 60 MB photo, then a 60 MB video, with 100 MB left',
      [file('p.jpg', 'image/jpeg', 60 * MB), file('v.mp4', 'video/mp4', 60 * MB)],
      100 * MB,
      ['This moment is out of space for that.'],
    ],
    ['an empty file with nothing left', [file('e.jpg', 'image/jpeg', 0)], 0, []],
    [
      'a byte more than what is left',
      [file('b.jpg', 'image/jpeg', 1)],
      0,
      ['This moment is out of space for that.'],
    ],
    [
      'an empty file on a moment over its cap',
      [file('e.jpg', 'image/jpeg', 0)],
      -1,
      ['This moment is out of space for that.'],
    ],
  ])('%s', async (_name, files, left, expected) => {
    const services = makeServices({
      fetchUploadBudget: vi.fn(async () => ({ currentBytes: 100, cap: 100 + left })),
    });
    const { notices } = await add(files, services);
    expect(notices).toEqual(expected);
  });

  it.each([
    [180, []],
    [180.5, ['v.mp4 is longer than 3 minutes.']],
    [undefined, ["Couldn't read v.mp4."]],
  ])('a video of %s seconds', async (seconds, expected) => {
    const services = makeServices({ readVideoDuration: vi.fn(async () => seconds) });
    const { notices } = await add([file('v.mp4', 'video/mp4')], services);
    expect(notices).toEqual(expected);
    expect(services.uploadVideo).toHaveBeenCalledTimes(expected.length === 0 ? 1 : 0);
    // Every object URL made is released again, refused or not; an accepted video's stays its
    // preview until the service's poster is drawn.
    if (expected.length === 0) {
      expect(videoPreviewOf('vid1')).toBe('blob:1');
      expect(services.revokeObjectUrl).not.toHaveBeenCalled();
      releaseVideoPreview('vid1');
    }
    expect(services.revokeObjectUrl).toHaveBeenCalledWith('blob:1');
    expect(videoPreviewOf('vid1')).toBeUndefined();
  });

  it.each([
    ['error', undefined],
    ['ready', 'blob:1'],
  ])(
    "keeps a video's preview past processing that ends %s only to show it",
    async (status, kept) => {
      vi.useFakeTimers();
      const services = makeServices({ fetchVideoStatus: vi.fn(async () => ({ status })) });
      await add([file('v.mp4', 'video/mp4')], services);
      expect(videoPreviewOf('vid1')).toBe('blob:1');
      await vi.advanceTimersByTimeAsync(VIDEO_STATUS_INTERVAL_MS);
      expect(videoPreviewOf('vid1')).toBe(kept);
      releaseVideoPreview('vid1');
    },
  );

  it('gives a refused video its share of the budget back', async () => {
    let finishReading: (seconds: number) => void = () => undefined;
    const services = makeServices({
      fetchUploadBudget: vi.fn(async () => ({ currentBytes: 0, cap: 100 })),
      readVideoDuration: vi.fn(() => new Promise<number>((done) => (finishReading = done))),
    });
    const adding = add(
      [file('long.mp4', 'video/mp4', 60), file('a.jpg', 'image/jpeg', 60)],
      services,
    );
    await vi.waitFor(() => expect(services.readVideoDuration).toHaveBeenCalled(), patient);
    finishReading(999);
    const { notices } = await adding;
    // The photo was checked while the video held its share.
    expect(notices).toEqual([
      'This moment is out of space for that.',
      'long.mp4 is longer than 3 minutes.',
    ]);
  });

  it('takes no limit when the budget cannot be read', async () => {
    const services = makeServices({
      fetchUploadBudget: vi.fn(async () => Promise.reject(new Error('x'))),
    });
    const { notices } = await add([file('big.jpg', 'image/jpeg', 10_000 * MB)], services);
    expect(notices).toEqual([]);
    expect(services.uploadPhoto).toHaveBeenCalled();
  });

  it('does nothing for an empty list, not even reading the budget', async () => {
    const { services } = await add([]);
    expect(services.fetchUploadBudget).not.toHaveBeenCalled();
  });
});

describe('uploading', () => {
  it('stores a photo, appends it, asks for faces and indexing without waiting, and announces it', async () => {
    const order: string[] = [];
    const services = makeServices({
      appendMediaItem: vi.fn(async () => void order.push('append')),
      invokeFunction: vi.fn(async (name) => {
        order.push(name);
        return { error: null };
      }),
    });
    const stop = onUploadEvent(() => order.push('announce'));
    const picked = file('p.jpg', 'image/jpeg');
    await add([picked], services);
    stop();
    const item = {
      type: 'photo',
      url: 'https://x/p.jpg',
      bytes: 5,
      uploader_id: 'u1',
      taken_at: '2025-05-05T10:00:00.000Z',
      blurhash: 'BH',
    };
    expect(services.uploadPhoto).toHaveBeenCalledWith('u1', picked, {
      momentId: 'm1',
      onPrepared: expect.any(Function),
    });
    expect(services.appendMediaItem).toHaveBeenCalledWith('m1', item);
    expect(order).toEqual(['append', 'detect-photo-faces', 'index-media', 'announce']);
    expect(services.invokeFunction).toHaveBeenCalledWith('index-media', {
      moment_id: 'm1',
      photo_url: 'https://x/p.jpg',
    });
    expect(events).toEqual([{ momentId: 'm1', item }]);
  });

  it('leaves blurhash out when the upload made none, and logs failed follow-up calls', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const services = makeServices({
      uploadPhoto: vi.fn(async () => ({ url: 'u', bytes: 1, blurhash: undefined })),
      invokeFunction: vi.fn(async (name) =>
        name === 'index-media' ? Promise.reject(new Error('down')) : { error: 'refused' },
      ),
    });
    await add([file('p.jpg', 'image/jpeg')], services);
    await vi.waitFor(() => expect(warn).toHaveBeenCalledTimes(2), patient);
    expect(warn).toHaveBeenCalledWith('detect-photo-faces invoke failed:', 'refused');
    expect(warn).toHaveBeenCalledWith('index-media invoke failed:', new Error('down'));
    expect(events[0]!.item).not.toHaveProperty('blurhash');
  });

  it('shows a photo by its spinner until prepared, then as prepared, a video as picked', async () => {
    const seen: string[][] = [];
    const stop = subscribePendingUploads(() =>
      seen.push(getPendingUploads('m1').map((p) => `${p.kind}:${p.url ?? 'preparing'}`)),
    );
    const services = makeServices({
      uploadPhoto: vi.fn(async (_user, _file, target) => {
        target.onPrepared?.(new Blob(['jpeg']));
        return { url: 'https://x/p.jpg', bytes: 5, blurhash: 'BH' };
      }),
    });
    await add([file('p.jpg', 'image/jpeg'), file('v.mp4', 'video/mp4')], services);
    stop();
    // The picked photo itself is never drawn (nor made an address): it may be far too large.
    expect(services.createObjectUrl).not.toHaveBeenCalledWith(
      expect.objectContaining({ name: 'p.jpg' }),
    );
    expect(seen).toEqual([
      ['photo:preparing'],
      ['photo:blob:2'],
      ['photo:blob:2', 'video:blob:1'],
      ['video:blob:1'],
      [],
    ]);
    expect(services.revokeObjectUrl).toHaveBeenCalledWith('blob:2');
  });

  it.each([
    ['IMG_1.HEIC', "HEIC photos can't be added here yet (IMG_1.HEIC)."],
    ['x.heic', "HEIC photos can't be added here yet (x.heic)."],
    ['x.heif', "Couldn't add x.heif."],
    ['x.jpg', "Couldn't add x.jpg."],
  ])('a failing upload of %s', async (name, expected) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const failure = new Error('decode');
    const services = makeServices({ uploadPhoto: vi.fn(async () => Promise.reject(failure)) });
    const { notices } = await add(
      [file(name, 'image/heic'), file('ok.mp4', 'video/mp4')],
      services,
    );
    expect(notices).toEqual([expected]);
    expect(error).toHaveBeenCalledWith('[useMediaAdder] upload failed:', failure);
    expect(getPendingUploads('m1')).toEqual([]);
    expect(services.uploadVideo).toHaveBeenCalled(); // the other file went on
  });
});

describe('videos', () => {
  it('appends a processing item, announces it, then follows its status', async () => {
    vi.useFakeTimers();
    const stored = {
      type: 'video',
      video_uid: 'vid1',
      status: 'ready',
      hls_url: 'h',
      poster_url: 'p',
    };
    const services = makeServices({
      fetchVideoStatus: vi
        .fn()
        .mockResolvedValueOnce(null)
        .mockResolvedValueOnce({ status: 'processing' })
        .mockResolvedValue({ status: 'ready' }),
      loadMoment: vi.fn(
        async () => ({ media: [{ type: 'photo', url: 'c' }, stored] }) as unknown as Moment,
      ),
    });
    await add([file('v.mp4', 'video/mp4')], services);
    expect(events).toEqual([
      {
        momentId: 'm1',
        item: {
          type: 'video',
          video_uid: 'vid1',
          hls_url: '',
          poster_url: '',
          duration: 0,
          status: 'processing',
          bytes: 7,
          uploader_id: 'u1',
          taken_at: '2026-01-02T00:00:00.000Z',
        },
      },
    ]);
    await vi.advanceTimersByTimeAsync(VIDEO_STATUS_INTERVAL_MS * 3);
    expect(services.fetchVideoStatus).toHaveBeenCalledTimes(3);
    expect(events[1]).toEqual({ momentId: 'm1', item: stored });
    await vi.advanceTimersByTimeAsync(VIDEO_STATUS_INTERVAL_MS * 10);
    expect(services.fetchVideoStatus).toHaveBeenCalledTimes(3);
  });

  it('follows own videos still processing when the moment was read, one follower each', async () => {
    vi.useFakeTimers();
    const video = (uid: string, status: string, uploader: string) => ({
      type: 'video' as const,
      video_uid: uid,
      hls_url: status === 'ready' ? 'h' : '',
      poster_url: status === 'ready' ? 'p' : '',
      duration: 1,
      status: status as 'processing' | 'ready',
      bytes: 1,
      uploader_id: uploader,
      taken_at: 't',
    });
    const finished = video('v1', 'ready', 'u1');
    const services = makeServices({
      fetchVideoStatus: vi.fn(async () => ({ status: 'ready' })),
      loadMoment: vi.fn(async () => ({ media: [finished] }) as unknown as Moment),
    });
    const read = [
      video('v1', 'processing', 'u1'),
      video('v2', 'ready', 'u1'),
      video('v3', 'processing', 'someone else'),
      { type: 'photo' as const, url: 'p' },
    ];
    followUnfinishedVideos('m1', read, 'u1', services);
    // The moment opened again while its video is followed.
    followUnfinishedVideos('m1', read, 'u1', services);
    await vi.advanceTimersByTimeAsync(VIDEO_STATUS_INTERVAL_MS * 5);
    expect(services.fetchVideoStatus).toHaveBeenCalledTimes(1);
    expect(services.fetchVideoStatus).toHaveBeenCalledWith('v1');
    expect(events).toEqual([{ momentId: 'm1', item: finished }]);
  });

  it('asks 60 times for a video that never finishes, then falls silent', async () => {
    vi.useFakeTimers();
    const services = makeServices();
    await add([file('v.mp4', 'video/mp4')], services);
    await vi.advanceTimersByTimeAsync(VIDEO_STATUS_INTERVAL_MS - 1);
    expect(services.fetchVideoStatus).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(VIDEO_STATUS_INTERVAL_MS * VIDEO_STATUS_POLLS);
    expect(services.fetchVideoStatus).toHaveBeenCalledTimes(VIDEO_STATUS_POLLS);
    await vi.advanceTimersByTimeAsync(VIDEO_STATUS_INTERVAL_MS * 10);
    expect(services.fetchVideoStatus).toHaveBeenCalledTimes(VIDEO_STATUS_POLLS);
    expect(services.loadMoment).not.toHaveBeenCalled();
    expect(events).toHaveLength(1);
  });
});

describe('collaboratorMayAdd', () => {
  const row = (user_id: string | null, status: 'pending' | 'accepted') =>
    ({ user_id, status }) as Parameters<typeof collaboratorMayAdd>[0][number];
  it.each([
    [[row('u1', 'accepted')], true],
    [[row('u1', 'pending')], false],
    [[row('u2', 'accepted'), row(null, 'accepted')], false],
    [[], false],
  ])('%j → %s', (rows, expected) => {
    expect(collaboratorMayAdd(rows, 'u1')).toBe(expected);
  });
});
