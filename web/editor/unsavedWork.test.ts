import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocumentSaveRequest, DocumentSaveResult } from '../moments/documents.ts';
import { MomentAutosave } from './autosave.ts';
import { DocumentSync } from './documentSync.ts';
import { LocalJournalStore } from './journalStore.ts';
import { Journal, journalKey } from './journal.ts';
import { UnsavedWork } from './unsavedWork.ts';

interface Call {
  request: DocumentSaveRequest;
  journalAtSend: string | null;
  answer: (result: DocumentSaveResult) => void;
  fail: (error: unknown) => void;
}

function setUp(userId = 'ava') {
  localStorage.clear();
  const calls: Call[] = [];
  const save = (request: DocumentSaveRequest) =>
    new Promise<DocumentSaveResult>((answer, fail) =>
      calls.push({
        request,
        journalAtSend: localStorage.getItem(journalKey(userId)),
        answer,
        fail,
      }),
    );
  const writes: string[] = [];
  const write = vi.fn((_id: string, fields: { title?: string }) => {
    if (fields.title !== undefined) writes.push(fields.title);
    return Promise.reject(new Error('offline'));
  });
  const work = new UnsavedWork(userId, new Journal(userId));
  const story = (
    momentId: string,
    restored?: ConstructorParameters<typeof DocumentSync>[0]['restored'],
  ) =>
    new DocumentSync({
      momentId,
      currentUserId: userId,
      initial: { text: '', attribution_ranges: [], version: 1 },
      readOnly: false,
      save,
      restored,
    });
  const details = (momentId: string, restored?: { title: string; media: [] }) =>
    new MomentAutosave({
      momentId,
      initialData: { title: '', media: [], updatedAt: '2026-01-01T00:00:00.000Z' },
      backend: {
        write,
        read: () =>
          Promise.resolve({ title: '', media: [], updatedAt: '2026-01-01T00:00:00.000Z' }),
      },
      restored,
    });
  return { work, calls, writes, story, details, stored: () => new Journal(userId).read() };
}

const okFor = (call: Call, version: number): DocumentSaveResult => ({
  ok: true,
  version,
  attribution_ranges: call.request.ranges,
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('unsaved work of the page', () => {
  it('journals the story before its save goes out and forgets it once saved', async () => {
    const { work, calls, story, stored } = setUp();
    const sync = work.story('m1', () => story('m1'));
    const release = work.hold('m1', 'story');
    sync.setText('hi');
    await vi.advanceTimersByTimeAsync(1000);
    expect(JSON.parse(calls[0]!.journalAtSend!)).toMatchObject({
      m1: { story: { text: 'hi', syncedText: '', baseVersion: 1 } },
    });
    calls[0]!.answer(okFor(calls[0]!, 2));
    await vi.advanceTimersByTimeAsync(0);
    expect(stored()).toEqual({});
    release();
    expect(localStorage.getItem(journalKey('ava'))).toBeNull();
  });

  it('gives an editor opened again the work an earlier one left unsaved', async () => {
    const { work, calls, story } = setUp();
    const first = work.story('m1', () => story('m1'));
    const release = work.hold('m1', 'story');
    first.setText('typed while down');
    void first.close();
    release();
    calls[0]!.fail(new Error('Failed to fetch'));
    await vi.advanceTimersByTimeAsync(0);
    const again = work.story('m1', () => story('m1'));
    expect(again).toBe(first);
    expect(again.text).toBe('typed while down');
    await vi.advanceTimersByTimeAsync(1000);
    calls[1]!.answer(okFor(calls[1]!, 2));
    await vi.advanceTimersByTimeAsync(0);
    // Saved and held by nobody: the next editor starts from the loaded moment.
    expect(work.story('m1', () => story('m1'))).not.toBe(first);
  });

  it('replays every journalled moment through the normal save, then removes it', async () => {
    const first = setUp();
    const sync = first.work.story('m1', () => first.story('m1'));
    sync.setText('kept');
    const autosave = first.work.details('m2', () => first.details('m2'));
    autosave.setTitle('TITLE');
    await vi.advanceTimersByTimeAsync(1000);
    first.work.stop(); // the program ends with both unsaved
    const kept = first.stored();
    expect(Object.keys(kept).sort()).toEqual(['m1', 'm2']);

    const next = setUp();
    // setUp clears storage; put the previous run's journal back.
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    next.work.replay({ story: next.story, details: next.details as never });
    expect(next.calls[0]!.request).toMatchObject({ momentId: 'm1', text: 'kept', baseVersion: 1 });
    next.calls[0]!.answer(okFor(next.calls[0]!, 2));
    await vi.advanceTimersByTimeAsync(0);
    expect(next.writes[0]).toBe('TITLE');
    expect(Object.keys(next.stored())).toEqual(['m2']);
  });

  it('keeps each person to their own journal and drops it at sign-out', async () => {
    const ava = setUp('ava');
    ava.work.story('m1', () => ava.story('m1')).setText('private');
    await vi.advanceTimersByTimeAsync(1000);
    const ben = new UnsavedWork('ben', new Journal('ben'));
    const replayed = vi.fn();
    ben.replay({ story: replayed, details: replayed });
    expect(replayed).not.toHaveBeenCalled();
    ava.work.discard();
    expect(localStorage.getItem(journalKey('ava'))).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ava.calls).toHaveLength(1);
  });

  it('forgets a discarded moment: nothing more is sent or kept', async () => {
    const { work, calls, story, stored } = setUp();
    work.story('m1', () => story('m1')).setText('x');
    await vi.advanceTimersByTimeAsync(1000);
    calls[0]!.fail(new Error('Failed to fetch'));
    await vi.advanceTimersByTimeAsync(0);
    work.forget('m1');
    expect(stored()).toEqual({});
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(1);
  });
});

describe('the journal at its edges', () => {
  it('holds what is typed within a quarter of a second of the key, at any pace of typing', async () => {
    const { work, story, stored } = setUp();
    const sync = work.story('m1', () => story('m1'));
    let typed = '';
    // A key every 100 ms for two seconds: nothing typed waits longer than 250 ms.
    for (let key = 0; key < 20; key += 1) {
      typed += 'a';
      sync.setText(typed);
      await vi.advanceTimersByTimeAsync(100);
      if (key >= 2)
        expect(stored().m1?.story?.text.length).toBeGreaterThanOrEqual(typed.length - 2);
    }
    await vi.advanceTimersByTimeAsync(250);
    expect(stored().m1?.story?.text).toBe(typed);
  });

  it('journals what is typed while a save hangs, within a second', async () => {
    const { work, calls, story, stored } = setUp();
    const sync = work.story('m1', () => story('m1'));
    sync.setText('sent');
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(1); // and never answered
    sync.setText('sent, then more');
    await vi.advanceTimersByTimeAsync(1000);
    expect(stored().m1?.story?.text).toBe('sent, then more');
    sync.setText('sent, then more and more');
    work.writeJournal(); // the page is hidden: no waiting
    expect(stored().m1?.story?.text).toBe('sent, then more and more');
  });

  it('skips a malformed entry with a warning and replays the rest', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { work, calls, story, details } = setUp();
    const sound = { text: 'kept', ranges: [], syncedText: '', baseVersion: 1, attempts: [] };
    localStorage.setItem(
      journalKey('ava'),
      JSON.stringify({
        bad1: { story: { text: 42 } },
        bad2: { story: { ...sound, attempts: [{ text: 'x', ranges: [{ start: 'a' }] }] } },
        bad3: 'nonsense',
        good: { story: sound },
      }),
    );
    work.replay({ story, details: details as never });
    expect(calls.map((c) => c.request.momentId)).toEqual(['good']);
    expect(warn.mock.calls.map((c) => c[1] as string).sort()).toEqual(['bad1', 'bad2', 'bad3']);
    // What was skipped is neither replayed nor thrown away.
    calls[0]!.answer(okFor(calls[0]!, 2));
    await vi.advanceTimersByTimeAsync(0);
    expect(Object.keys(JSON.parse(localStorage.getItem(journalKey('ava'))!) as object)).toEqual([
      'bad1',
      'bad2',
      'bad3',
    ]);
  });

  it('says so when storage refuses a write, and again when it takes one', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const full = new Map<string, string>();
    let refuse = true;
    const storage = {
      getItem: (k: string) => full.get(k) ?? null,
      setItem: (k: string, v: string) => {
        if (refuse) throw new DOMException('full', 'QuotaExceededError');
        full.set(k, v);
      },
      removeItem: (k: string) => full.delete(k),
    } as unknown as Storage;
    const { story } = setUp();
    const work = new UnsavedWork(
      'ava',
      new Journal('ava', { store: new LocalJournalStore(storage) }),
    );
    const heard = vi.fn();
    work.subscribeJournalFailure(heard);
    const sync = work.story('m1', () => story('m1'));
    sync.setText('x');
    await vi.advanceTimersByTimeAsync(1000);
    expect([work.journalWriteFailed, heard.mock.calls.length]).toEqual([true, 1]);
    refuse = false;
    sync.setText('xy');
    await vi.advanceTimersByTimeAsync(1000);
    expect([work.journalWriteFailed, heard.mock.calls.length]).toEqual([false, 2]);
  });

  it('tells once which moment the backend refused for good, and stops keeping it', async () => {
    const { work, calls, story, stored } = setUp();
    const refused = vi.fn();
    work.subscribeRefused(refused);
    work.story('m1', () => story('m1')).setText('x');
    await vi.advanceTimersByTimeAsync(1000);
    calls[0]!.fail({ code: '42501', message: 'not_owner: only the owner', status: 403 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect([refused.mock.calls, calls.length, stored()]).toEqual([[['m1']], 1, {}]);
  });

  it.each([
    ['a body past the services’ bound', { message: 'Payload Too Large', status: 413 }],
    ['a story past its column’s bound', { code: '22001', message: 'story_too_long', status: 400 }],
    ['a check the story fails', { code: '23514', message: 'check', status: 400 }],
    ['a limit of the database', { code: '54000', message: 'too large', status: 500 }],
  ])(
    'tells a bound’s refusal once and keeps the story, retried only once changed: %s',
    async (_, error) => {
      const { work, calls, story, stored } = setUp();
      const refused = vi.fn();
      work.subscribeRefused(refused);
      const sync = work.story('m1', () => story('m1'));
      sync.setText('x');
      await vi.advanceTimersByTimeAsync(1000);
      calls[0]!.fail(error);
      await vi.advanceTimersByTimeAsync(60_000);
      work.hurry();
      void sync.flush();
      await vi.advanceTimersByTimeAsync(60_000);
      // Told once, kept, and not sent again by itself.
      expect([refused.mock.calls, calls.length, stored().m1?.story?.text]).toEqual([
        [['m1', 'story']],
        1,
        'x',
      ]);
      // The person changes it: tried again, and a refusal again is not told twice.
      sync.setText('xy');
      await vi.advanceTimersByTimeAsync(1000);
      calls[1]!.fail(error);
      await vi.advanceTimersByTimeAsync(60_000);
      expect([refused.mock.calls.length, calls.length, stored().m1?.story?.text]).toEqual([
        1,
        2,
        'xy',
      ]);
      // Shortened until the server takes it: the work leaves the journal.
      sync.setText('s');
      await vi.advanceTimersByTimeAsync(1000);
      calls[2]!.answer(okFor(calls[2]!, 2));
      await vi.advanceTimersByTimeAsync(0);
      expect([calls.length, stored()]).toEqual([3, {}]);
    },
  );

  it.each([
    { part: 'title', change: (a: MomentAutosave) => a.setTitle('T') },
    { part: 'media', change: (a: MomentAutosave) => a.setMedia([{ type: 'photo', url: 'p' }]) },
  ])('says a bound refused the $part, and keeps it', async ({ part, change }) => {
    const { work, stored } = setUp();
    const refused = vi.fn();
    work.subscribeRefused(refused);
    const tooLarge = { code: '22001', message: 'value too long', status: 400 };
    const autosave = new MomentAutosave({
      momentId: 'm1',
      initialData: { title: '', media: [], updatedAt: 's0' },
      backend: {
        write: () => Promise.reject(tooLarge),
        read: () => Promise.resolve({ title: '', media: [], updatedAt: 's0' }),
      },
    });
    change(work.details('m1', () => autosave));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(refused.mock.calls).toEqual([['m1', part]]);
    expect(stored().m1?.details).toBeDefined();
  });
});

describe('entries this build cannot read', () => {
  // A story part written by another build (no attempts list), a damaged entry, and one whose
  // details are unreadable while its story is sound.
  const newerStory = { text: 'from a newer build', version: 7 };
  it.each([
    { name: 'an unreadable story', stored: { m1: { story: newerStory } }, part: 'details' },
    { name: 'an entry that is no object', stored: { m1: 'garbled' }, part: 'details' },
    { name: 'unreadable details', stored: { m1: { details: { title: 1 } } }, part: 'details' },
    {
      name: 'an unreadable story, typed into',
      stored: { m1: { story: newerStory } },
      part: 'story',
    },
  ] as const)(
    '$name: kept and counted; new work goes into a readable entry and is replayed',
    async ({ stored: before, part }) => {
      const first = setUp();
      localStorage.setItem(journalKey('ava'), JSON.stringify(before));
      first.work.replay({ story: first.story, details: first.details as never });
      expect([first.calls.length, first.writes]).toEqual([0, []]);
      // Sign Out counts it: nothing is on its way, but something would be lost.
      expect([first.work.pending, first.work.unsendable]).toEqual([false, true]);

      // Typed offline into that moment.
      if (part === 'details')
        first.work.details('m1', () => first.details('m1')).setTitle('OFFLINE');
      else first.work.story('m1', () => first.story('m1')).setText('typed offline');
      await vi.advanceTimersByTimeAsync(1000);
      first.work.stop();
      expect(new Journal('ava').unreadable()).toEqual(['m1']);

      // The next run replays the new work and still keeps the old.
      const kept = localStorage.getItem(journalKey('ava'))!;
      const next = setUp();
      localStorage.setItem(journalKey('ava'), kept);
      next.work.replay({ story: next.story, details: next.details as never });
      await vi.advanceTimersByTimeAsync(0);
      if (part === 'details') expect(next.writes).toEqual(['OFFLINE']);
      else expect(next.calls[0]!.request).toMatchObject({ momentId: 'm1', text: 'typed offline' });
      expect(next.work.unsendable).toBe(true);
    },
  );

  it('a Sign Out with only readable work left has nothing unsendable', () => {
    const { work } = setUp();
    localStorage.setItem(journalKey('ava'), JSON.stringify({}));
    expect(work.unsendable).toBe(false);
  });
});

describe('naming a moment whose work was refused', () => {
  it.each([
    { name: 'its title', title: ' CABIN ', story: 'a long story', date: true, said: '“CABIN”' },
    {
      name: 'else the first words of its story',
      title: '  ',
      story: ' We took the night train north, and slept ',
      date: true,
      said: '“We took the night train north,…”',
    },
    {
      name: 'else its date',
      title: '',
      story: ' \n',
      date: true,
      said: 'the moment of [ Mar 5, 2025 ]',
    },
    { name: 'else just a moment', title: '', story: '', date: false, said: 'a moment' },
  ])('$name', async ({ title, story: text, date, said }) => {
    const { work, story, details } = setUp();
    if (date) work.dated('m1', new Date(2025, 2, 5, 12).toISOString());
    work.details('m1', () => details('m1')).setTitle(title);
    work.story('m1', () => story('m1')).setText(text);
    expect(work.nameOf('m1')).toBe(said);
  });

  it('a replayed moment is named by the date its entry kept', async () => {
    const first = setUp();
    first.work.dated('m1', new Date(2025, 2, 5, 12).toISOString());
    first.work.details('m1', () => first.details('m1')).setTitle(' ');
    await vi.advanceTimersByTimeAsync(0);
    first.work.stop();
    const kept = first.stored();
    const next = setUp();
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    next.work.replay({ story: next.story, details: next.details as never });
    expect(next.work.nameOf('m1')).toBe('the moment of [ Mar 5, 2025 ]');
  });
});
