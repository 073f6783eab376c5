import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocumentSaveRequest, DocumentSaveResult } from '../moments/documents.ts';
import type { AttributionRange } from '../backend/records.ts';
import {
  DocumentSync,
  STORY_UNDO_LIMIT,
  rebaseStory,
  type DocumentSyncOptions,
} from './documentSync.ts';

const ME = 'me';
const range = (start: number, end: number, author = 'other', at = 't0'): AttributionRange => ({
  start,
  end,
  author_id: author,
  edited_at: at,
});
const spans = (ranges: AttributionRange[]) =>
  ranges.map((r) => `${r.author_id}:${r.start}-${r.end}`).join(' ');

interface Call {
  request: DocumentSaveRequest;
  answer: (result: DocumentSaveResult) => void;
  fail: (error: unknown) => void;
}

/** A save whose replies the test hands out one by one. */
function controlledSave() {
  const calls: Call[] = [];
  const save = vi.fn(
    (request: DocumentSaveRequest) =>
      new Promise<DocumentSaveResult>((answer, fail) => calls.push({ request, answer, fail })),
  );
  return { save, calls };
}

const ok = (request: DocumentSaveRequest, version: number): DocumentSaveResult => ({
  ok: true,
  version,
  attribution_ranges: request.ranges.map((r) => ({ ...r, edited_at: 'server' })),
});
const conflict = (
  text: string,
  ranges: AttributionRange[],
  version: number,
): DocumentSaveResult => ({
  ok: false,
  code: 'version_conflict',
  text,
  attribution_ranges: ranges,
  version,
});

let clock = 0;
function makeSync(overrides: Partial<DocumentSyncOptions> = {}) {
  const control = controlledSave();
  const sync = new DocumentSync({
    momentId: 'm1',
    currentUserId: ME,
    initial: { text: 'hello', attribution_ranges: [range(0, 5)], version: 4 },
    readOnly: false,
    save: control.save,
    now: () => `t${++clock}`,
    ...overrides,
  });
  return { sync, ...control };
}

/** Lets pending promise callbacks run. */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  clock = 0;
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('saving after changes', () => {
  it('starts a moment without a document empty at version 1 and saves on base version 1', async () => {
    const { sync, calls } = makeSync({ initial: null });
    expect([sync.text, sync.ranges, sync.version]).toEqual(['', [], 1]);
    sync.setText('a');
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.map((c) => c.request)).toEqual([
      {
        momentId: 'm1',
        text: 'a',
        ranges: [range(0, 1, ME, 't1')],
        baseVersion: 1,
        attemptId: expect.any(String) as string,
      },
    ]);
  });

  it('saves once, 1000 ms after the last change, and adopts the server ranges', async () => {
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(900);
    sync.setText('hello!!');
    await vi.advanceTimersByTimeAsync(999);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(1);
    expect(calls[0]!.request).toMatchObject({ text: 'hello!!', baseVersion: 4 });
    calls[0]!.answer(ok(calls[0]!.request, 5));
    await settle();
    expect([sync.version, sync.syncedText, sync.unsaved]).toEqual([5, 'hello!!', false]);
    expect(sync.ranges.every((r) => r.edited_at === 'server')).toBe(true);
  });

  it('does not restart the wait when the text is set to itself', async () => {
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(600);
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(400);
    expect(calls).toHaveLength(1);
  });

  it('finds nothing to save when the text went back to the saved one', async () => {
    const { sync, save } = makeSync();
    sync.setText('hello!');
    sync.setText('hello');
    await vi.advanceTimersByTimeAsync(2000);
    expect(save).not.toHaveBeenCalled();
  });

  it('runs one save at a time; a change during the call is saved by a further pass', async () => {
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(1000);
    sync.setText('hello!?');
    await vi.advanceTimersByTimeAsync(1000); // the timer asks while the call is out
    expect(calls).toHaveLength(1);
    calls[0]!.answer(ok(calls[0]!.request, 5));
    await settle();
    // Typed during the call: the server's ranges for the older text are not adopted.
    expect(sync.ranges.some((r) => r.edited_at === 'server')).toBe(false);
    expect(calls).toHaveLength(2);
    expect(calls[1]!.request).toMatchObject({ text: 'hello!?', baseVersion: 5 });
    calls[1]!.answer(ok(calls[1]!.request, 6));
    await settle();
    expect([sync.unsaved, sync.version, sync.isSaving]).toEqual([false, 6, false]);
  });

  it('flushes at once and sends unsaved text at close, even with the editor gone', async () => {
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    void sync.flush();
    expect(calls).toHaveLength(1);
    calls[0]!.answer(ok(calls[0]!.request, 5));
    await settle();
    sync.setText('hello!!');
    const closing = sync.close();
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(2); // the wait was dropped
    calls[1]!.answer(ok(calls[1]!.request, 6));
    await closing;
    expect(sync.version).toBe(6);
  });

  it('at close during a running save, lets that save make one more pass with the latest text', async () => {
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    void sync.flush();
    sync.setText('hello!!');
    const closing = sync.close();
    calls[0]!.answer(ok(calls[0]!.request, 5));
    await settle();
    expect(calls[1]!.request).toMatchObject({ text: 'hello!!', baseVersion: 5 });
    calls[1]!.answer(ok(calls[1]!.request, 6));
    await closing;
    expect(sync.unsaved).toBe(false);
  });

  it.each([
    // [stored text, stored ranges, ranges after loading]
    ['a last character uncovered', 'hello', [range(0, 4)], 'other:0-4 owner:4-5'],
    ['a gap in the middle', 'hello', [range(0, 1), range(3, 5)], 'other:0-1 owner:1-3 other:3-5'],
    ['ranges past the end', 'hello', [range(0, 9)], 'other:0-5'],
    ['overlapping ranges', 'hello', [range(0, 3), range(2, 5, 'x')], 'other:0-3 x:3-5'],
    ['no ranges at all', 'hello', [], 'owner:0-5'],
    ['ranges of an empty text', '', [range(0, 2)], ''],
  ])(
    'loads stored ranges with %s repaired, and saves the next edit',
    async (_n, text, stored, after) => {
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      const { sync, calls } = makeSync({
        initial: { text, attribution_ranges: stored, version: 2, updated_at: 'stored' },
        ownerId: 'owner',
      });
      expect(spans(sync.ranges)).toBe(after);
      sync.setText(text + '!');
      await vi.advanceTimersByTimeAsync(1000);
      expect(calls).toHaveLength(1);
      expect(calls[0]!.request).toMatchObject({ text: text + '!', baseVersion: 2 });
    },
  );

  it.each([
    [
      'a reply with another code',
      (c: Call) =>
        c.answer({ ok: false, code: 'nope', version: 9, attribution_ranges: [], text: 'x' }),
      ['warn', '[useMomentDocument] unknown RPC failure:'],
    ],
    [
      'a thrown error',
      (c: Call) => c.fail(new Error('offline')),
      ['error', '[useMomentDocument] save failed:'],
    ],
  ] as const)('keeps the text unsaved after %s', async (_name, reply, [level, message]) => {
    const log = vi.spyOn(console, level).mockImplementation(() => undefined);
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    void sync.flush();
    sync.setText('hello!?');
    void sync.flush(); // asks for a re-run
    reply(calls[0]!);
    await settle();
    expect(log).toHaveBeenCalledWith(message, expect.anything());
    expect([sync.text, sync.unsaved, sync.version]).toEqual(['hello!?', true, 4]);
    // A thrown error drops the re-run; an unknown reply ends its pass but not the re-run.
    expect(calls).toHaveLength(level === 'error' ? 1 : 2);
    expect(sync.isSaving).toBe(level === 'warn');
  });
});

describe('conflicts', () => {
  it('rebases onto the server text, shows the merge at once and saves it on the server version', async () => {
    const { sync, calls } = makeSync();
    sync.setText('hello world'); // appended " world"
    void sync.flush();
    calls[0]!.answer(conflict('HELLO', [range(0, 5, 'other', 'ts')], 7));
    await settle();
    expect(sync.text).toBe('HELLO world');
    expect(spans(sync.ranges)).toBe('other:0-5 me:5-11');
    expect(calls[1]!.request).toMatchObject({ text: 'HELLO world', baseVersion: 7 });
    calls[1]!.answer(ok(calls[1]!.request, 8));
    await settle();
    expect([sync.version, sync.unsaved]).toEqual([8, false]);
  });

  it('after three conflicts keeps the last merge unsaved, with the older kept version', async () => {
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    void sync.flush();
    for (const [index, server] of ['hello1', 'hello12', 'hello123'].entries()) {
      calls[index]!.answer(conflict(server, [range(0, server.length)], 10 + index));
      await settle();
    }
    expect(calls).toHaveLength(3);
    expect(sync.text).toBe('hello123!');
    expect([sync.syncedText, sync.version, sync.unsaved, sync.isSaving]).toEqual([
      'hello123',
      4,
      true,
      false,
    ]);
    // The next save still builds on the older version, meets one more conflict and rebases.
    void sync.flush();
    expect(calls[3]!.request).toMatchObject({ text: 'hello123!', baseVersion: 4 });
    calls[3]!.answer(conflict('hello123', [range(0, 8)], 12));
    await settle();
    expect(calls[4]!.request).toMatchObject({ text: 'hello123!', baseVersion: 12 });
  });

  it('keeps what was typed while the conflicting call was out', async () => {
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    void sync.flush();
    sync.setText('hello!?');
    calls[0]!.answer(conflict('hellO', [range(0, 5)], 5));
    await settle();
    expect(sync.text).toBe('hellO!?');
    expect(calls[1]!.request).toMatchObject({ text: 'hellO!?', baseVersion: 5 });
  });

  it('repairs a conflict answer whose ranges do not tile its text, and saves the merge', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    void sync.flush();
    calls[0]!.answer(conflict('hey', [range(0, 2)], 5));
    await settle();
    expect(calls).toHaveLength(2);
    expect(calls[1]!.request).toMatchObject({ text: 'hey!', baseVersion: 5 });
    expect(spans(calls[1]!.request.ranges)).toBe('other:0-2 me:2-3 me:3-4');
  });
});

describe('rebaseStory', () => {
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const server = (text: string) => ({ text, ranges: text ? [range(0, text.length, 'S')] : [] });
  it.each([
    // Each change moves by what the other writer changed before it.
    ['append', 'abc', 'abcd', 'xabc', 'xabcd', 'S:0-4 me:4-5'],
    ['two places around theirs', 'abcd', 'XabcdY', 'abZcd', 'XabZcdY', 'me:0-1 S:1-6 me:6-7'],
    ['a deletion beside their insertion', 'abc', 'ac', 'abXc', 'aXc', 'S:0-3'],
    ['the same place', 'ab', 'aXb', 'aYb', 'aYXb', 'S:0-2 me:2-3 S:3-4'],
    ['delete', 'abcdef', 'abef', 'abcdef!', 'abef!', 'S:0-5'],
    ['replace', 'abcdef', 'abXef', 'abcdef', 'abXef', 'S:0-2 me:2-3 S:3-5'],
    ['past the end', 'abcdef', 'abcdefZ', 'ab', 'abZ', 'S:0-2 me:2-3'],
    ['delete past the end', 'abcdef', 'abc', 'abcd', 'abc', 'S:0-3'],
    ['into an empty server text', 'ab', 'abc', '', 'c', 'me:0-1'],
    ['outside the BMP', 'a😀b', 'a😀😀b', 'a😀b', 'a😀😀b', 'S:0-3 me:3-5 S:5-6'],
    // One character outside the BMP changed into another shares its first half; the replay
    // takes the whole character, and never cuts one of the server's characters in two.
    ['a changed emoji', '😀x', '😃x', '😀x', '😃x', 'me:0-2 S:2-3'],
    [
      'an edit after a character the server replaced',
      'ab',
      'aXb',
      '😀b',
      '😀Xb',
      'S:0-2 me:2-3 S:3-4',
    ],
    // A deletion over what the other writer put in takes only the base's characters.
    ['a deletion ending inside a server emoji', 'abc', 'c', 'a😀c', '😀c', 'S:0-3'],
    ['a deletion around a server insertion', 'abcdef', 'af', 'abcXYdef', 'aXYf', 'S:0-4'],
    [
      'a replacement around a server insertion',
      'abcdef',
      'a-f',
      'abcXdef',
      'a-Xf',
      'S:0-1 me:1-2 S:2-4',
    ],
  ])('%s', (_name, base, edited, serverText, text, expected) => {
    const rebased = rebaseStory(base, edited, server(serverText), ME, 't');
    expect(rebased?.text).toBe(text);
    expect(loneSurrogate.test(rebased!.text)).toBe(false);
    expect(spans(rebased!.ranges)).toBe(expected);
  });
});

describe('undo memory', () => {
  it('restores the ranges a remembered text had, and attributes an unremembered one afresh', async () => {
    const { sync } = makeSync();
    sync.setText('hello!'); // t1
    const withBang = sync.ranges;
    sync.setText('hello!?'); // t2
    sync.setText('hello!'); // undo
    expect(sync.ranges).toBe(withBang);
    sync.setText('hello'); // undo again: the initial ranges
    expect(spans(sync.ranges)).toBe('other:0-5');
    sync.setText('hello!?'); // redo: never remembered, so a fresh change
    expect(sync.ranges.map((r) => r.edited_at)).toEqual(['t0', 't3']);
  });

  it.each([
    [STORY_UNDO_LIMIT, 'other:0-1'],
    [STORY_UNDO_LIMIT + 1, 'me:0-1'],
  ])('after %i changes, going back to the first text gives %s', (changes, expected) => {
    const { sync } = makeSync({ initial: { text: 'a', attribution_ranges: [range(0, 1)] } });
    for (let n = 1; n <= changes; n += 1) sync.setText(String(n));
    sync.setText('a');
    expect(spans(sync.ranges)).toBe(expected);
  });
});

describe('changes from the feed', () => {
  // "a😀b" with its ranges in code points, as the feed sends them: 3 code points, 4 units.
  const row = (version: number, text = 'a😀b') => ({
    version,
    text,
    attribution_ranges: [range(0, 2, 'other'), range(2, 3, 'third')],
  });

  it('takes a newer row while in step, converting its ranges to UTF-16', () => {
    const { sync } = makeSync();
    const seen: string[] = [];
    sync.subscribe((state) => seen.push(state.text));
    sync.applyFeedRow(row(5));
    expect([sync.text, sync.syncedText, sync.version]).toEqual(['a😀b', 'a😀b', 5]);
    expect(spans(sync.ranges)).toBe('other:0-3 third:3-4');
    expect(seen).toEqual(['a😀b']);
  });

  it.each([
    ['the same version (the echo of an own save)', row(4)],
    ['an older version', row(3)],
    ['no new row (a deletion)', {}],
    ['nothing at all', undefined],
  ])('ignores %s', (_name, change) => {
    const { sync } = makeSync();
    sync.applyFeedRow(change);
    expect([sync.text, sync.version]).toEqual(['hello', 4]);
  });

  it('ignores a change while unsaved or saving, and does not keep it for later', async () => {
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    sync.applyFeedRow(row(5)); // unsaved
    void sync.flush();
    sync.applyFeedRow(row(6)); // saving
    calls[0]!.answer(ok(calls[0]!.request, 5));
    await settle();
    expect([sync.text, sync.version]).toEqual(['hello!', 5]);
    sync.applyFeedRow(row(7, 'later')); // in step again: the whole newer text arrives
    expect([sync.text, sync.version, sync.unsaved]).toEqual(['later', 7, false]);
  });

  it('leaves a running timer alone; it then finds nothing to save', async () => {
    const { sync, save } = makeSync();
    sync.setText('hello!');
    sync.setText('hello'); // back in step, timer still running
    sync.applyFeedRow(row(5));
    await vi.advanceTimersByTimeAsync(1000);
    expect(save).not.toHaveBeenCalled();
    expect(sync.text).toBe('a😀b');
  });
});

describe('read-only', () => {
  it('never saves, but shows what others save', async () => {
    const { sync, save } = makeSync({ readOnly: true });
    sync.applyFeedRow({ version: 9, text: 'theirs', attribution_ranges: [range(0, 6)] });
    expect(sync.text).toBe('theirs');
    sync.setText('theirs!');
    await vi.advanceTimersByTimeAsync(5000);
    void sync.flush();
    void sync.close();
    expect(save).not.toHaveBeenCalled();
  });
});

describe('saving until saved', () => {
  const offline = () => new Error('Failed to fetch');

  it('tries again after 1 s, 2 s, 4 s … up to 30 s, with nothing more typed', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(1000);
    const waits: number[] = [];
    for (let i = 0; i < 7; i += 1) {
      calls[i]!.fail(offline());
      await settle();
      let waited = 0;
      while (calls.length === i + 1) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    calls[7]!.answer(ok(calls[7]!.request, 5));
    await settle();
    expect([sync.unsaved, sync.waitingSince, sync.journal]).toEqual([false, undefined, undefined]);
  });

  it('keeps trying after the editor closed', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    void sync.close();
    calls[0]!.fail(offline());
    await vi.advanceTimersByTimeAsync(1000);
    calls[1]!.answer(ok(calls[1]!.request, 5));
    await settle();
    expect(sync.unsaved).toBe(false);
  });

  it('knows a save whose reply was lost when it meets it as the newer text, and never writes it twice', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(1000);
    const stored = calls[0]!.request;
    calls[0]!.fail(offline()); // stored, but the reply never came
    sync.setText('hello!?');
    await vi.advanceTimersByTimeAsync(1000);
    // The unanswered save goes again as it was, not the newer text.
    expect(calls[1]!.request).toEqual(stored);
    calls[1]!.answer(conflict(stored.text, stored.ranges, 5));
    await settle();
    // Not rebased (that would give "hello!!?"): only what came after the stored save is sent.
    expect(calls[2]!.request).toMatchObject({ text: 'hello!?', baseVersion: 5 });
    calls[2]!.answer(ok(calls[2]!.request, 6));
    await settle();
    expect([sync.text, sync.version, sync.unsaved]).toEqual(['hello!?', 6, false]);
  });

  it('takes the lost save as saved when nothing was typed since', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(1000);
    const stored = calls[0]!.request;
    calls[0]!.fail(offline());
    await vi.advanceTimersByTimeAsync(1000);
    calls[1]!.answer(conflict(stored.text, stored.ranges, 5));
    await settle();
    expect(calls).toHaveLength(2);
    expect([sync.text, sync.version, sync.unsaved]).toEqual(['hello!', 5, false]);
  });

  it('knows a lost save that another writer built on by the id the server echoes', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(1000);
    const [, mine] = calls[0]!.request.ranges;
    calls[0]!.fail(offline()); // stored as version 5; then someone else added "?"
    sync.setText('hello!X');
    await vi.advanceTimersByTimeAsync(1000);
    // The lost save goes again, unchanged, under its id.
    expect(calls[1]!.request).toMatchObject({
      text: 'hello!',
      attemptId: calls[0]!.request.attemptId,
    });
    calls[1]!.answer({
      ...conflict('hello!?', [range(0, 5), mine!, range(6, 7, 'B')], 6),
      attemptVersion: 5,
    });
    await settle();
    // Only what came after the lost save is laid onto the server's text (not "hello!!?X").
    expect(calls[2]!.request).toMatchObject({ text: 'hello!?X', baseVersion: 6 });
    expect(calls[2]!.request.attemptId).not.toBe(calls[0]!.request.attemptId);
  });

  it.each([
    {
      name: 'ranges repaired within the same millisecond as a keystroke',
      // The server's ranges miss "!?": repaired for the owner (this page) at the same time as
      // the keystroke's stamp. No edit time may pass for a save the server holds.
      server: conflict('hello!?', [range(0, 5)], 6),
    },
    {
      name: 'the keystroke’s very stamp on the server',
      server: conflict('hello!?', [range(0, 5), range(5, 7, ME, 't1')], 6),
    },
  ])('a save the server does not say it holds is laid onto it: $name', async ({ server }) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    let stamp = 't1';
    const { sync, calls } = makeSync({ now: () => stamp });
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(1000);
    calls[0]!.fail(offline()); // not stored
    await vi.advanceTimersByTimeAsync(1000);
    stamp = 't1';
    calls[1]!.answer(server);
    await settle();
    // Both exclamation marks: the other writer's and the keystroke, which is not dropped.
    expect(calls[2]!.request).toMatchObject({ text: 'hello!?!', baseVersion: 6 });
  });

  it('still rebases onto another writer whose text differs from every attempt', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(1000);
    calls[0]!.fail(offline());
    await vi.advanceTimersByTimeAsync(1000);
    // The same text as this page's attempt, but by someone else: not this page's save.
    calls[1]!.answer(conflict('hello!', [range(0, 6, 'other', 'tX')], 5));
    await settle();
    expect(calls[2]!.request).toMatchObject({ text: 'hello!!', baseVersion: 5 });
  });

  it('takes a text equal to its lost save for that save where the backend takes no attempt ids', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(1000);
    calls[0]!.fail(offline()); // stored, its reply lost
    await vi.advanceTimersByTimeAsync(1000);
    // The backend joined the ranges its own way, and cannot say whose save it holds.
    calls[1]!.answer({
      ...conflict('hello!', [range(0, 6, 'other', 'tX')], 5),
      attemptAsked: false,
    });
    await settle();
    expect(calls).toHaveLength(2);
    expect([sync.text, sync.unsaved, sync.version]).toEqual(['hello!', false, 5]);
  });

  it('keeps in its journal what a restart needs, and starts from it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(1000);
    calls[0]!.fail(offline());
    await settle();
    const journal = sync.journal!;
    expect(journal).toMatchObject({ text: 'hello!', syncedText: 'hello', baseVersion: 4 });
    expect(journal.attempts).toMatchObject([{ text: 'hello!', ranges: calls[0]!.request.ranges }]);
    sync.stop();
    // The next run: the lost save had been stored, and someone typed after it.
    const next = makeSync({ restored: JSON.parse(JSON.stringify(journal)) as typeof journal });
    expect(next.sync.text).toBe('hello!');
    void next.sync.requestSave();
    next.calls[0]!.answer(conflict('hello!', journal.attempts[0]!.ranges, 5));
    await settle();
    expect(next.calls).toHaveLength(1);
    expect([next.sync.unsaved, next.sync.version]).toEqual([false, 5]);
  });

  it('rebases restored work onto a server text that moved on', async () => {
    const { sync, calls } = makeSync({
      restored: {
        text: 'hello!',
        ranges: [range(0, 5), range(5, 6, ME)],
        syncedText: 'hello',
        syncedRanges: [],
        baseVersion: 4,
        attempts: [],
      },
    });
    void sync.requestSave();
    calls[0]!.answer(conflict('hello there', [range(0, 11, 'B')], 7));
    await settle();
    expect(calls[1]!.request).toMatchObject({ text: 'hello there!', baseVersion: 7 });
  });
});

describe('whatever the server answers, nothing typed is lost', () => {
  const quiet = () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  };

  it.each([
    ['a server error', { code: 'XX000', message: 'internal', status: 500 }],
    ['an ended session', { code: 'PGRST303', message: 'JWT expired', status: 401 }],
    ['no answer', { code: '', message: 'TypeError: fetch failed', status: 0 }],
    [
      'an unknown function or parameter',
      { code: 'PGRST202', message: 'Could not find the function', status: 404 },
    ],
    ['the 404 of a route or a proxy', { message: '<html>Not Found</html>', status: 404 }],
    ['a proxy’s refusal in a body of its own', { message: '{"error":"forbidden"}', status: 403 }],
    ['a session to renew', { code: '42501', message: 'permission denied', status: 401 }],
  ])('retries through %s for as long as it lasts', async (_, error) => {
    quiet();
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(1000);
    for (let i = 0; i < 20; i += 1) {
      calls[i]!.fail(error);
      await vi.advanceTimersByTimeAsync(30_000);
    }
    expect([calls.length, sync.journal?.text]).toEqual([21, 'hello!']);
  });

  it.each([
    ['the moment deleted or no longer the person’s', { code: '42501', message: 'not_owner: x' }],
    ['forbidden', { code: '42501', message: 'denied', status: 403 }],
  ])('stops at once when refused for good: %s', async (_, error) => {
    quiet();
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(1000);
    calls[0]!.fail(error);
    await vi.advanceTimersByTimeAsync(60_000);
    expect([calls.length, sync.gaveUp, sync.journal]).toEqual([1, true, undefined]);
  });

  it('sends an unanswered save again until answered, then what was typed since', async () => {
    quiet();
    const { sync, calls } = makeSync();
    sync.setText('hello!');
    await vi.advanceTimersByTimeAsync(1000);
    for (let i = 0; i < 10; i += 1) {
      sync.setText(`${sync.text}${i}`);
      await vi.advanceTimersByTimeAsync(1000);
      calls[calls.length - 1]!.fail(new Error('offline'));
      await vi.advanceTimersByTimeAsync(30_000);
    }
    // However long the outage and whatever was typed, one attempt is kept: the first.
    expect(new Set(calls.map((c) => c.request.text))).toEqual(new Set(['hello!']));
    expect(sync.journal!.attempts.map((a) => a.text)).toEqual(['hello!']);
    calls[calls.length - 1]!.answer(ok(calls[calls.length - 1]!.request, 5));
    await settle();
    expect(calls[calls.length - 1]!.request).toMatchObject({
      text: 'hello!0123456789',
      baseVersion: 5,
    });
  });

  it('keeps a deletion restored after a restart when the same person edited on another device', async () => {
    quiet();
    const mine = [range(0, 11, ME, 't0')];
    const { sync, calls } = makeSync({
      initial: { text: 'hello world', attribution_ranges: mine, version: 4 },
    });
    sync.setText('hello');
    await vi.advanceTimersByTimeAsync(1000);
    calls[0]!.fail(new Error('offline'));
    await settle();
    const journal = JSON.parse(JSON.stringify(sync.journal)) as typeof sync.journal;
    sync.stop();
    const next = makeSync({ initial: null, restored: journal });
    void next.sync.requestSave();
    // Meanwhile the other device added "!" to the text as it was before the deletion.
    next.calls[0]!.answer(
      conflict('hello world!', [range(0, 11, ME, 't0'), range(11, 12, ME, 't9')], 5),
    );
    await settle();
    expect(next.calls[1]!.request).toMatchObject({ text: 'hello!', baseVersion: 5 });
  });

  it('repairs a feed row whose ranges do not tile its text, so later changes are saved', async () => {
    quiet();
    const { sync, calls } = makeSync();
    sync.applyFeedRow({ text: 'hello you', attribution_ranges: [range(0, 5)], version: 5 });
    sync.setText('hello you!');
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls[0]!.request).toMatchObject({ text: 'hello you!', baseVersion: 5 });
  });

  it('merges texts that differ in more than 1,000 characters, keeping both writers’ words', () => {
    // The search's time budget reads the real clock.
    vi.useRealTimers();
    let seed = 7;
    const word = () => {
      seed = (seed * 48271) % 2147483647;
      return seed.toString(36);
    };
    const words = (n: number) => Array.from({ length: n }, word).join(' ');
    const [head, middle, tail] = [words(300), words(300), words(300)];
    const base = `${head} ${middle} ${tail}`;
    const rewritten = words(300);
    const edited = `${head} ${rewritten} ${tail}`;
    const server = { text: `THEIRS ${base} END`, ranges: [range(0, base.length + 11, 'B')] };
    const merged = rebaseStory(base, edited, server, ME, 't1');
    expect(merged?.text).toBe(`THEIRS ${head} ${rewritten} ${tail} END`);
  });
});
