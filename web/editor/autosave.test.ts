import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MediaItem, VideoItem } from '../backend/records.ts';
import { fakeMomentRow, stampAt, type FakeRowOptions } from '../test-support/fakeMomentRow.ts';
import { MomentAutosave, mediaFields } from './autosave.ts';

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

function makeAutosave(media: MediaItem[] = [photo('p1')], options: FakeRowOptions = {}) {
  const fake = fakeMomentRow('TRIP', media, options);
  const autosave = new MomentAutosave({
    momentId: 'm1',
    initialData: { title: 'TRIP', media, updatedAt: fake.row.updatedAt },
    debounceMs: 1000,
    backend: fake.backend,
  });
  return { autosave, ...fake, update: fake.write };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('mediaFields', () => {
  it.each([
    ['photos and a video', [photo('a'), video, photo('b')], 'a', ['a', 'b']],
    ['only videos', [video], null, []],
    ['nothing', [], null, []],
  ])('with %s', (_name, media, first, urls) => {
    expect(mediaFields(media)).toEqual({ photo_url: first, photo_urls: urls, media });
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

  it('writes a title change with the title alone, and a media change at once without it', async () => {
    const { autosave, writes } = makeAutosave();
    autosave.setTitle('A');
    expect(writes[0]!.fields).toEqual({ title: 'A' });
    // Conditional too: a title write of this page landing late cannot undo a newer one.
    expect(writes[0]!.since).toBeDefined();
    writes[0]!.done();
    await settle();
    autosave.setTitle('AB'); // waiting
    autosave.setMedia([photo('p1'), photo('p2')]);
    // The waiting title goes with the pass the media change started, each as its own write.
    expect(writes[1]!.fields).toEqual({ title: 'AB' });
    writes[1]!.done();
    await settle();
    expect(writes[2]!.fields).toEqual(mediaFields([photo('p1'), photo('p2')]));
    expect(writes[2]!.since).toBe(stampAt(2));
    writes[2]!.done();
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes).toHaveLength(3);
    expect(autosave.dirty).toBe(false);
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

  it('takes the same items with their fields in another order (as the backend answers) for no change', () => {
    const { autosave, writes } = makeAutosave([{ type: 'photo', url: 'p', bytes: 1 }]);
    autosave.setMedia([{ bytes: 1, url: 'p', type: 'photo' } as MediaItem]);
    expect([writes.length, autosave.dirty]).toEqual([0, false]);
  });

  it('writes only the title of a moment whose photos are in the legacy fields alone', async () => {
    const legacy = [photo('old'), photo('older')];
    const { autosave, writes } = makeAutosave(legacy);
    autosave.setTitle('TRIP!');
    writes[0]!.done();
    await settle();
    expect(writes.map((held) => held.fields)).toEqual([{ title: 'TRIP!' }]);
  });

  it('runs one write at a time and makes one more pass for what changed meanwhile', async () => {
    const { autosave, writes, titles } = makeAutosave();
    autosave.setTitle('A');
    autosave.setMedia([]);
    autosave.setMedia([photo('x')]);
    expect(writes).toHaveLength(1);
    writes[0]!.done();
    await settle();
    expect(titles()).toEqual(['A']);
    expect(writes[1]!.fields.media).toEqual([photo('x')]);
    writes[1]!.done();
    await settle();
    expect(writes).toHaveLength(2);
    expect(autosave.dirty).toBe(false);
  });
});

describe('another device writing the same row', () => {
  it("keeps a photo added elsewhere: the person's change is laid onto the row anew", async () => {
    const { autosave, writes, elsewhere, row } = makeAutosave([photo('a')]);
    elsewhere({ media: [photo('a'), photo('theirs')] });
    autosave.setMedia([photo('a'), photo('mine')]);
    writes[0]!.done(); // made on the stamp it loaded with: the row has moved on
    await settle();
    expect(row.media).toEqual([photo('a'), photo('theirs')]);
    writes[1]!.done();
    await settle();
    expect(row.media).toEqual([photo('a'), photo('theirs'), photo('mine')]);
    expect([autosave.media, autosave.dirty]).toEqual([row.media, false]);
  });

  it('leaves a title changed elsewhere as it is when the person adds a photo', async () => {
    const { autosave, writes, elsewhere, row } = makeAutosave([]);
    elsewhere({ title: 'PHONE' });
    autosave.setMedia([photo('mine')]);
    writes[0]!.done();
    await settle();
    writes[1]!.done();
    await settle();
    expect(writes.map((held) => held.fields.title)).toEqual([undefined, undefined]);
    expect([row.title, autosave.title]).toEqual(['PHONE', 'PHONE']);
    expect(row.media).toEqual([photo('mine')]);
  });

  it('writes nothing when the row already holds the change (an item appended by the adder)', async () => {
    const { autosave, writes, elsewhere } = makeAutosave([photo('a')]);
    elsewhere({ media: [photo('a'), photo('mine')] });
    autosave.setMedia([photo('a'), photo('mine')]);
    writes[0]!.done();
    await settle();
    expect(writes).toHaveLength(1);
    expect(autosave.dirty).toBe(false);
  });

  it.each([
    {
      case: 'a new title and photo from elsewhere show while nothing here is unwritten',
      typed: undefined,
      shown: { title: 'PHONE', media: [photo('p1'), photo('theirs')] },
      written: [],
    },
    {
      case: "a title being typed keeps the person's text, and only it is written",
      typed: 'MINE',
      shown: { title: 'MINE!', media: [photo('p1'), photo('theirs')] },
      written: [{ title: 'MINE' }, { title: 'MINE!' }],
    },
  ])('follows the row: $case', async ({ typed, shown, written }) => {
    const { autosave, writes, elsewhere, row } = makeAutosave();
    const heard: unknown[] = [];
    autosave.subscribe((data) => heard.push(data));
    autosave.setTitle('TRIP'); // nothing changed yet: a later title waits
    if (typed) {
      autosave.setTitle(typed);
      writes[0]!.done();
      await settle();
      autosave.setTitle(`${typed}!`); // waiting to be written
    }
    const before = writes.length;
    autosave.observe(elsewhere({ title: 'PHONE', media: [photo('p1'), photo('theirs')] }));
    expect([autosave.title, autosave.media]).toEqual([shown.title, shown.media]);
    expect(heard.at(-1)).toEqual(shown);
    await vi.advanceTimersByTimeAsync(5000);
    for (const held of writes.slice(before)) held.done();
    await settle();
    expect(writes.map((held) => held.fields)).toEqual(written);
    expect(row.title).toBe(shown.title);
  });

  it('ignores a row older than the one it knows (the feed behind a write)', async () => {
    const { autosave, writes, elsewhere } = makeAutosave([]);
    const old = elsewhere({ media: [photo('theirs')] });
    autosave.setMedia([photo('mine')]);
    writes[0]!.done();
    await settle();
    writes[1]!.done();
    await settle();
    expect(autosave.media).toEqual([photo('theirs'), photo('mine')]);
    autosave.observe(old);
    expect(autosave.media).toEqual([photo('theirs'), photo('mine')]);
  });
});

describe('what another device did stays as it did it', () => {
  // Postgres keeps microseconds, and every writer stamps with its own clock.
  const micro = (n: number) => `2026-01-01T00:00:00.000${String(n).padStart(3, '0')}+00:00`;
  const phoneAhead = (n: number, elsewhere: boolean) =>
    new Date(Date.UTC(elsewhere ? 2027 : 2026, 0, 1, 0, 0, n)).toISOString();
  it.each([
    { case: 'stamped within one millisecond', stamp: micro },
    { case: 'stamped by a phone whose clock runs ahead', stamp: phoneAhead },
  ])('takes in a row $case, and writes the title typed after it', async ({ stamp }) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { autosave, writes, elsewhere, row } = makeAutosave([photo('p1')], {
      hold: false,
      stamp,
    });
    autosave.setTitle('FIRST');
    await settle();
    autosave.observe(elsewhere({ title: 'PHONE' }));
    expect(autosave.title).toBe('PHONE');
    autosave.setTitle('MINE');
    await vi.advanceTimersByTimeAsync(1000);
    expect([row.title, autosave.title, autosave.dirty]).toEqual(['MINE', 'MINE', false]);
    // One conditional write each time: none was refused for a stamp taken as older.
    expect(writes.map((held) => held.fields)).toEqual([{ title: 'FIRST' }, { title: 'MINE' }]);
  });

  it('takes the phone’s newer title while a write of the person’s goes unanswered', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { autosave, writes, elsewhere, row } = makeAutosave();
    autosave.setTitle('MINE');
    // Stored, its answer lost: the feed brings it back.
    writes[0]!.lost();
    await settle();
    autosave.observe({ ...row });
    // The phone renames twice; the second arrives while the first is being written back.
    autosave.observe(elsewhere({ title: 'PHONE 1' }));
    await vi.advanceTimersByTimeAsync(1000);
    autosave.observe(elsewhere({ title: 'PHONE 2' }));
    for (let index = 1; index < 20 && writes[index]; index += 1) {
      writes[index]!.done();
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect([row.title, autosave.title, autosave.dirty]).toEqual(['PHONE 2', 'PHONE 2', false]);
  });

  it('keeps the order the person put back over the write of their move landing unanswered', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { autosave, writes, row } = makeAutosave([photo('a'), photo('b')]);
    autosave.setMedia([photo('b'), photo('a')]);
    autosave.setMedia([photo('a'), photo('b')]);
    // Kept across a restart as well: the order sent may still land.
    expect(autosave.journal?.sentOrders?.map((sent) => sent.keys)).toEqual([['b', 'a']]);
    writes[0]!.lost();
    await vi.advanceTimersByTimeAsync(1000);
    for (let index = 1; index < 20 && writes[index]; index += 1) {
      writes[index]!.done();
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(row.media).toEqual([photo('a'), photo('b')]);
    expect([autosave.media, autosave.dirty]).toEqual([[photo('a'), photo('b')], false]);
  });

  it('shows a row newer than an answer the feed has not brought yet, and reads it again', async () => {
    const { autosave, writes, elsewhere, read } = makeAutosave([photo('p1')], { hold: false });
    autosave.setTitle('MINE');
    await settle();
    // The feed brings another device's change before the echo of this page's write.
    autosave.observe(elsewhere({ media: [photo('p1'), photo('theirs')] }));
    expect(autosave.media).toEqual([photo('p1'), photo('theirs')]);
    await settle();
    expect([read.mock.calls.length, writes.length, autosave.dirty]).toEqual([1, 1, false]);
  });

  it.each([
    { case: 'heard on the feed', feed: true },
    { case: 'not heard (no row feed)', feed: false },
  ])(
    'keeps the cover chosen on the phone, $case, when a title is typed and the editor closes',
    async ({ feed }) => {
      const { autosave, writes, elsewhere, row } = makeAutosave(
        [photo('a'), photo('b'), photo('c')],
        {
          hold: false,
        },
      );
      autosave.setTitle('FIRST');
      await settle();
      const reordered = elsewhere({ media: [photo('c'), photo('a'), photo('b')] });
      if (feed) autosave.observe(reordered);
      autosave.setTitle('SECOND');
      await vi.advanceTimersByTimeAsync(1000);
      await autosave.close();
      expect(row.media).toEqual([photo('c'), photo('a'), photo('b')]);
      expect(autosave.media).toEqual(row.media);
      expect(writes.some((held) => held.fields.media !== undefined)).toBe(false);
    },
  );

  it('writes the person’s own new order over the phone’s, with the phone’s addition kept', async () => {
    const { autosave, elsewhere, row } = makeAutosave([photo('a'), photo('b')], { hold: false });
    autosave.setTitle('FIRST');
    await settle();
    elsewhere({ media: [photo('a'), photo('b'), photo('theirs')] });
    autosave.setMedia([photo('b'), photo('a')]);
    await settle();
    // The phone's photo stays after the one it followed there.
    expect(row.media).toEqual([photo('b'), photo('theirs'), photo('a')]);
  });

  it('never lets a title write whose reply was lost win over the title typed after it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { autosave, writes, row } = makeAutosave();
    autosave.setTitle('TYPO');
    writes[0]!.lost(); // stored, but this page never hears so
    await settle();
    autosave.setTitle('TRIP'); // put back to the title it had
    await vi.advanceTimersByTimeAsync(5000);
    for (let i = 1; i < 6 && writes[i]; i += 1) {
      writes[i]!.done();
      await settle();
    }
    expect([row.title, autosave.title, autosave.dirty]).toEqual(['TRIP', 'TRIP', false]);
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
    // Back to the last saved state: the failed write may still land (or have landed), so
    // the person's title is written once more, which moves the row's stamp past it.
    autosave.setTitle('TRIP');
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes).toHaveLength(2);
    expect(writes[1]!.fields).toEqual({ title: 'TRIP' });
    writes[1]!.done();
    await settle();
    expect(autosave.dirty).toBe(false);
    autosave.setTitle('B');
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes[2]!.fields).toEqual({ title: 'B' });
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
  it('writes both changes again after a failed write, without a further change', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { autosave, writes } = makeAutosave();
    autosave.setTitle('T');
    writes[0]!.fail(new Error('offline'));
    await settle();
    expect(autosave.journal).toEqual({
      title: 'T',
      media: [photo('p1')],
      base: { title: 'TRIP', media: [photo('p1')] },
      // A write that failed may yet have been stored.
      sentTitles: ['T'],
    });
    autosave.setMedia([photo('p1'), photo('p2')]);
    await settle();
    expect(writes[1]!.fields).toEqual({ title: 'T' });
    writes[1]!.fail(new Error('offline'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes[2]!.fields).toEqual({ title: 'T' });
    writes[2]!.done();
    await settle();
    expect(writes[3]!.fields).toMatchObject({ photo_urls: ['p1', 'p2'] });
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

  it('lays restored work onto the row at once, whatever the loaded row held', async () => {
    const fake = fakeMomentRow('ROW', [photo('theirs')], { hold: false });
    const autosave = new MomentAutosave({
      momentId: 'm1',
      initialData: { title: 'OLD', media: [] },
      restored: { title: 'NEW', media: [photo('p')] },
      backend: fake.backend,
    });
    expect(autosave.title).toBe('NEW');
    await autosave.save();
    // Work of older builds knew no base: all of it is the person's, and nothing is removed.
    expect(fake.row).toMatchObject({ title: 'NEW', media: [photo('theirs'), photo('p')] });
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
    const fake = fakeMomentRow(row.server.title, row.server.media, { hold: false });
    const autosave = new MomentAutosave({
      momentId: 'm1',
      initialData: { title: '', media: [] },
      restored: { ...row.mine, base: row.base },
      backend: fake.backend,
    });
    await autosave.save();
    expect({ title: fake.row.title, media: fake.row.media }).toEqual(row.written);
    // Only what the person changed was written.
    expect(fake.titles()).toEqual(row.mine.title === row.base.title ? [] : [row.mine.title]);
    expect([autosave.title, autosave.media, autosave.dirty]).toEqual([
      row.written.title,
      row.written.media,
      false,
    ]);
  });

  it('merges onto the row anew when a restored write failed and the row changed meanwhile', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const fake = fakeMomentRow('OLD', [photo('a')]);
    const autosave = new MomentAutosave({
      momentId: 'm1',
      initialData: { title: '', media: [] },
      restored: {
        title: 'NEW',
        media: [photo('a'), photo('mine')],
        base: { title: 'OLD', media: [photo('a')] },
      },
      backend: fake.backend,
    });
    void autosave.save();
    await settle();
    fake.writes[0]!.fail(new TypeError('Failed to fetch'));
    await settle();
    fake.elsewhere({ media: [photo('a'), photo('theirs')] });
    await vi.advanceTimersByTimeAsync(1000);
    for (let index = 1; index < fake.writes.length; index += 1) {
      fake.writes[index]!.done();
      await settle();
    }
    expect(fake.row).toMatchObject({
      title: 'NEW',
      media: [photo('a'), photo('theirs'), photo('mine')],
    });
  });

  it('keeps the person’s title over a write of an earlier run that landed unanswered', async () => {
    // Typed "A", whose write hung; typed back to "X"; the program ended.
    const before = makeAutosave();
    before.autosave.setTitle('A');
    before.autosave.setTitle('X');
    const kept = before.autosave.journal!;
    expect(kept).toMatchObject({ title: 'X', sentTitles: ['A'] });
    // The hung write reached the row after all.
    const fake = fakeMomentRow('A', [photo('p1')], { hold: false });
    const autosave = new MomentAutosave({
      momentId: 'm1',
      initialData: { title: 'A', media: [photo('p1')] },
      restored: kept,
      backend: fake.backend,
    });
    await autosave.save();
    expect([fake.row.title, autosave.title, autosave.journal]).toEqual(['X', 'X', undefined]);
  });

  it('writes only the list when the restored change is already on the row', async () => {
    const fake = fakeMomentRow('NEW', []);
    const autosave = new MomentAutosave({
      momentId: 'm1',
      initialData: { title: '', media: [] },
      restored: { title: 'NEW', media: [], base: { title: 'OLD', media: [] } },
      backend: fake.backend,
    });
    const saved = autosave.save();
    await settle();
    fake.writes[0]!.done();
    await saved;
    // An earlier page's write may still land: the list alone moves the row's stamp past it.
    expect(fake.writes.map(({ fields }) => fields.title)).toEqual([undefined]);
    expect(fake.row.title).toBe('NEW');
    expect(autosave.journal).toBeUndefined();
  });
});
