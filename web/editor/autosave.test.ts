import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MediaItem, VideoItem } from '../backend/records.ts';
import { momentMedia } from '../backend/records.ts';
import { MomentAutosave, autosaveFields, type AutosaveFields } from './autosave.ts';

const photo = (url: string): MediaItem => ({ type: 'photo', url });
const video: VideoItem = {
  type: 'video',
  video_uid: 'v1',
  hls_url: '',
  poster_url: '',
  duration: 0,
  status: 'processing',
  bytes: 10,
  uploader_id: 'u',
  taken_at: '2026-01-01T00:00:00.000Z',
};

interface Write {
  fields: AutosaveFields;
  done: () => void;
  fail: (error: unknown) => void;
}

function makeAutosave(media: MediaItem[] = [photo('p1')]) {
  const writes: Write[] = [];
  const update = vi.fn(
    (_id: string, fields: AutosaveFields) =>
      new Promise<unknown>((done, fail) => writes.push({ fields, done: () => done({}), fail })),
  );
  const autosave = new MomentAutosave({
    momentId: 'm1',
    initialData: { title: 'TRIP', media },
    debounceMs: 1000,
    update,
  });
  const titles = () => writes.map((w) => w.fields.title);
  return { autosave, writes, update, titles };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('autosaveFields', () => {
  it.each([
    ['photos and a video', [photo('a'), video, photo('b')], 'a', ['a', 'b']],
    ['only videos', [video], null, []],
    ['nothing', [], null, []],
  ])('with %s', (_name, media, first, urls) => {
    expect(autosaveFields({ title: ' T ', media })).toEqual({
      title: ' T ',
      photo_url: first,
      photo_urls: urls,
      media,
    });
  });
});

describe('when title and media are written', () => {
  it('writes the first letter at once and the following ones 1000 ms after the last', async () => {
    const { autosave, writes, titles } = makeAutosave();
    autosave.setTitle('TRIPS');
    expect(titles()).toEqual(['TRIPS']);
    writes[0]!.done();
    await settle();
    autosave.setTitle('TRIPS T');
    await vi.advanceTimersByTimeAsync(500);
    autosave.setTitle('TRIPS TO');
    await vi.advanceTimersByTimeAsync(999);
    expect(writes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(titles()).toEqual(['TRIPS', 'TRIPS TO']);
  });

  it('writes every media change at once, with the current title', async () => {
    const { autosave, writes } = makeAutosave();
    autosave.setTitle('A');
    writes[0]!.done();
    await settle();
    autosave.setTitle('AB'); // waiting
    autosave.setMedia([photo('p1'), photo('p2')]);
    expect(writes[1]!.fields).toEqual({
      title: 'AB',
      photo_url: 'p1',
      photo_urls: ['p1', 'p2'],
      media: [photo('p1'), photo('p2')],
    });
    writes[1]!.done();
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes).toHaveLength(2); // the title went with the media
  });

  it('writes nothing for a letter typed and deleted again within the wait', async () => {
    const { autosave, writes } = makeAutosave();
    autosave.setTitle('TRIPS');
    writes[0]!.done();
    await settle();
    autosave.setTitle('TRIPSX');
    autosave.setTitle('TRIPS');
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes).toHaveLength(1);
  });

  it('counts the same items with their fields in another order as a change', () => {
    const { autosave, writes } = makeAutosave([{ type: 'photo', url: 'p', bytes: 1 }]);
    autosave.setMedia([{ bytes: 1, url: 'p', type: 'photo' } as MediaItem]);
    expect(writes).toHaveLength(1);
  });

  it('gives a moment with only the legacy photo fields its media list at the first change', () => {
    const legacy = momentMedia({ media: [], photo_url: 'old', photo_urls: ['old', 'older'] });
    const { autosave, writes } = makeAutosave(legacy);
    autosave.setTitle('TRIP!');
    expect(writes[0]!.fields).toEqual({
      title: 'TRIP!',
      photo_url: 'old',
      photo_urls: ['old', 'older'],
      media: [photo('old'), photo('older')],
    });
  });

  it('runs one write at a time and makes one more pass for what changed meanwhile', async () => {
    const { autosave, writes, titles } = makeAutosave();
    autosave.setTitle('A');
    autosave.setMedia([]);
    autosave.setMedia([photo('x')]);
    expect(writes).toHaveLength(1);
    writes[0]!.done();
    await settle();
    expect(titles()).toEqual(['A', 'A']);
    expect(writes[1]!.fields.media).toEqual([photo('x')]);
    writes[1]!.done();
    await settle();
    expect(autosave.dirty).toBe(false);
  });
});

describe('failures, background and closing', () => {
  it('logs a failed write, keeps the fields, and writes the whole state again on the next change', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { autosave, writes } = makeAutosave();
    autosave.setTitle('A');
    const failure = new Error('offline');
    writes[0]!.fail(failure);
    await settle();
    expect(error).toHaveBeenCalledWith('Auto-save failed:', failure);
    expect([autosave.title, autosave.dirty]).toEqual(['A', true]);
    autosave.setTitle('TRIP'); // back to the last saved state: nothing to write
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes).toHaveLength(1);
    autosave.setTitle('B');
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes[1]!.fields).toMatchObject({ title: 'B', media: [photo('p1')] });
  });

  it('writes a waiting title at once when flushed', async () => {
    const { autosave, writes, titles } = makeAutosave();
    autosave.setTitle('A');
    writes[0]!.done();
    await settle();
    autosave.setTitle('AB');
    void autosave.flush();
    expect(titles()).toEqual(['A', 'AB']);
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes).toHaveLength(2);
  });

  it('sends what is unwritten at close after the running write, and retries it until written', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { autosave, writes, titles } = makeAutosave();
    autosave.setTitle('A'); // running
    autosave.setTitle('AB'); // waiting
    void autosave.close();
    expect(titles()).toEqual(['A']);
    writes[0]!.done();
    await settle();
    expect(titles()).toEqual(['A', 'AB']);
    writes[1]!.fail(new Error('offline'));
    await settle();
    // Again after 1 s, then 2 s, 4 s: the editor is gone, the work is not.
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toHaveLength(3);
    writes[2]!.fail(new Error('offline'));
    await vi.advanceTimersByTimeAsync(1999);
    expect(writes).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(titles()).toEqual(['A', 'AB', 'AB', 'AB']);
    writes[3]!.done();
    await settle();
    expect([autosave.dirty, autosave.journal]).toEqual([false, undefined]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(writes).toHaveLength(4);
  });

  it('writes nothing at close when nothing changed', async () => {
    const { autosave, update } = makeAutosave();
    await autosave.close();
    expect(update).not.toHaveBeenCalled();
  });
});

describe('retrying', () => {
  it('writes both fields again after a failed write, without a further change', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { autosave, writes } = makeAutosave();
    autosave.setTitle('T');
    writes[0]!.fail(new Error('offline'));
    await settle();
    expect(autosave.journal).toEqual({
      title: 'T',
      media: [photo('p1')],
      base: { title: 'TRIP', media: [photo('p1')] },
    });
    autosave.setMedia([photo('p1'), photo('p2')]);
    await settle();
    expect(writes[1]!.fields).toMatchObject({ title: 'T', photo_urls: ['p1', 'p2'] });
    writes[1]!.fail(new Error('offline'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes[2]!.fields).toMatchObject({ title: 'T', photo_urls: ['p1', 'p2'] });
  });

  it('hurries a waiting retry when told the services answer again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { autosave, writes } = makeAutosave();
    autosave.setTitle('T');
    writes[0]!.fail(new Error('offline'));
    await settle();
    autosave.hurry();
    expect(writes).toHaveLength(2);
  });

  it.each([
    ['no row to write (deleted, or not shown to this person)', { code: 'PGRST116', status: 406 }],
    ['forbidden', { code: '42501', message: 'new row violates row-level security', status: 403 }],
  ])('stops at once when refused for good (%s), until the next change', async (_, error) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { autosave, writes } = makeAutosave();
    autosave.setTitle('T');
    writes[0]!.fail(error);
    await vi.advanceTimersByTimeAsync(60_000);
    expect([writes.length, autosave.gaveUp, autosave.journal]).toEqual([1, true, undefined]);
    autosave.setTitle('TT');
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toHaveLength(2);
  });

  it.each([
    ['a server error', { code: 'XX000', message: 'internal', status: 500 }],
    ['an ended session', { code: 'PGRST301', message: 'JWT invalid', status: 401 }],
    ['no session sent', { code: '42501', message: 'permission denied', status: 401 }],
    ['no answer', { code: '', message: 'TypeError: fetch failed', status: 0 }],
  ])('keeps trying through %s, however long it lasts', async (_, error) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { autosave, writes } = makeAutosave();
    autosave.setTitle('T');
    for (let i = 0; i < 20; i += 1) {
      writes[i]!.fail(error);
      await vi.advanceTimersByTimeAsync(30_000);
    }
    expect(writes).toHaveLength(21);
    expect(autosave.journal?.title).toBe('T');
    writes[20]!.done();
    await settle();
    expect(autosave.journal).toBeUndefined();
  });

  it('writes restored work at once, whatever the loaded row holds', async () => {
    const writes: AutosaveFields[] = [];
    const autosave = new MomentAutosave({
      momentId: 'm1',
      initialData: { title: 'OLD', media: [] },
      restored: { title: 'NEW', media: [photo('p')] },
      update: (_id, fields) => Promise.resolve(writes.push(fields)),
    });
    expect(autosave.title).toBe('NEW');
    await autosave.save();
    expect(writes).toEqual([autosaveFields({ title: 'NEW', media: [photo('p')] })]);
    expect(autosave.dirty).toBe(false);
  });

  it.each([
    {
      case: 'a photo a collaborator added meanwhile is kept, after the one it followed',
      base: { title: 'T', media: [photo('a'), photo('b')] },
      mine: { title: 'T', media: [photo('b'), photo('a'), photo('mine')] },
      server: { title: 'T', media: [photo('a'), photo('theirs'), photo('b')] },
      written: { title: 'T', media: [photo('b'), photo('a'), photo('theirs'), photo('mine')] },
    },
    {
      case: 'a title changed elsewhere stays when the person did not change it',
      base: { title: 'OLD', media: [photo('a')] },
      mine: { title: 'OLD', media: [] },
      server: { title: 'PHONE', media: [photo('a'), photo('c')] },
      written: { title: 'PHONE', media: [photo('c')] },
    },
    {
      case: 'the person’s title wins; what the server removed stays removed',
      base: { title: 'OLD', media: [photo('a'), photo('b')] },
      mine: { title: 'MINE', media: [photo('a'), photo('b')] },
      server: { title: 'PHONE', media: [photo('b')] },
      written: { title: 'MINE', media: [photo('b')] },
    },
  ])('replays restored work onto the row as it is now: $case', async (row) => {
    const writes: AutosaveFields[] = [];
    const autosave = new MomentAutosave({
      momentId: 'm1',
      initialData: { title: '', media: [] },
      restored: { ...row.mine, base: row.base },
      read: () => Promise.resolve(row.server),
      update: (_id, fields) => Promise.resolve(writes.push(fields)),
    });
    await autosave.save();
    expect(writes).toEqual([autosaveFields(row.written)]);
    expect([autosave.title, autosave.media, autosave.dirty]).toEqual([
      row.written.title,
      row.written.media,
      false,
    ]);
  });

  it('merges onto the row anew when a restored write failed and the row changed meanwhile', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const rows = [
      { title: 'OLD', media: [photo('a')] },
      { title: 'OLD', media: [photo('a'), photo('theirs')] },
    ];
    const update = vi
      .fn<(id: string, fields: AutosaveFields) => Promise<unknown>>()
      .mockRejectedValueOnce(new TypeError('Failed to fetch'))
      .mockResolvedValue({});
    const autosave = new MomentAutosave({
      momentId: 'm1',
      initialData: { title: '', media: [] },
      restored: { title: 'NEW', media: [photo('a')], base: { title: 'OLD', media: [photo('a')] } },
      read: () => Promise.resolve(rows.shift()!),
      update,
    });
    await autosave.save();
    await vi.advanceTimersByTimeAsync(1000);
    expect(update.mock.calls[1]![1]).toEqual(
      autosaveFields({ title: 'NEW', media: [photo('a'), photo('theirs')] }),
    );
  });

  it('writes nothing when the restored change is already on the row', async () => {
    const update = vi.fn(() => Promise.resolve());
    const autosave = new MomentAutosave({
      momentId: 'm1',
      initialData: { title: '', media: [] },
      restored: { title: 'NEW', media: [], base: { title: 'OLD', media: [] } },
      read: () => Promise.resolve({ title: 'NEW', media: [] }),
      update,
    });
    await autosave.save();
    expect(update).not.toHaveBeenCalled();
    expect(autosave.journal).toBeUndefined();
  });
});
