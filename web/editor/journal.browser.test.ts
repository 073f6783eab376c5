// The journal in Chromium's own IndexedDB: a takeover that cannot be stored keeps both copies
// and says so once; the journals of older builds in localStorage are taken over only once
// they are stored here; and a long story typed key by key writes small change records, read
// back whole after a restart. Prints the write figures of a 12,000- and a 100,000-character
// story.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startBrowserHarness, type BrowserHarness } from '../test-support/chromium';

const fixtures = mkdtempSync(join(tmpdir(), 'keldrin-journal-'));
let harness: BrowserHarness;

beforeAll(async () => {
  harness = await startBrowserHarness({
    fixtureDir: fixtures,
    warm: ['/editor/journal.ts', '/editor/journalStore.ts'],
  });
});

afterAll(async () => {
  await harness?.close();
  rmSync(fixtures, { recursive: true, force: true });
});

beforeEach(async () => {
  await harness.page.evaluate(async () => {
    localStorage.clear();
    const { IndexedJournalStore } = (await window.__load(
      '/editor/journalStore.ts',
    )) as typeof import('./journalStore.ts');
    const store = new IndexedJournalStore();
    await store.remove(await store.keys('keldrin.unsaved.ava'));
  });
});

describe('the journal in IndexedDB', () => {
  it('keeps both copies when a takeover cannot be stored, says so once, and takes it over later', async () => {
    const result = await harness.page.evaluate(async () => {
      const { Journal } = (await window.__load(
        '/editor/journal.ts',
      )) as typeof import('./journal.ts');
      const { IndexedJournalStore } = (await window.__load(
        '/editor/journalStore.ts',
      )) as typeof import('./journalStore.ts');
      const story = (text: string) => ({
        text,
        ranges: [{ start: 0, end: text.length, author_id: 'ava', edited_at: 't' }],
        syncedText: '',
        syncedRanges: [],
        baseVersion: 1,
        attempts: [],
      });
      const store = new IndexedJournalStore();
      const gone = new Journal('ava', { store, page: 'gone' });
      // A snapshot and a change laid onto it.
      gone.put('m1', 'story', story('The only'));
      await gone.flush();
      gone.put('m1', 'story', {
        ...story('The only copy'),
        ranges: [
          { start: 0, end: 8, author_id: 'ava', edited_at: 't' },
          { start: 8, end: 13, author_id: 'ava', edited_at: 'u' },
        ],
      });
      gone.put('m1', 'date', '2026-03-05T10:00:00Z');
      await gone.flush();

      // Storage is full from here on: every record put is refused.
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function () {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
      const mine = new Journal('ava', { store: new IndexedJournalStore(), page: 'mine' });
      let told = 0;
      mine.subscribeWriteFailed(() => (told += mine.writeFailed ? 1 : 0));
      const [other] = (await mine.others()).filter(({ key }) => key === gone.key);
      await mine.adopt(other!, () => false);
      await mine.adopt(other!, () => false);
      const whileFull = {
        failed: mine.writeFailed,
        told,
        mine: Object.keys(mine.read()),
        theirs: await new IndexedJournalStore().load(gone.key),
      };
      IDBObjectStore.prototype.put = put;

      await mine.adopt(other!, () => false);
      const reopened = new Journal('ava', { store: new IndexedJournalStore(), page: 'mine' });
      await reopened.load();
      return {
        whileFull,
        after: {
          failed: mine.writeFailed,
          mine: reopened.read(),
          theirs: await new IndexedJournalStore().load(gone.key),
        },
      };
    });
    expect(result.whileFull).toEqual({
      failed: true,
      told: 1,
      mine: [],
      theirs: {
        m1: {
          story: expect.objectContaining({
            text: 'The only copy',
            ranges: [
              { start: 0, end: 8, author_id: 'ava', edited_at: 't' },
              { start: 8, end: 13, author_id: 'ava', edited_at: 'u' },
            ],
          }) as unknown,
          date: '2026-03-05T10:00:00Z',
        },
      },
    });
    expect(result.after).toEqual({
      failed: false,
      mine: {
        m1: expect.objectContaining({
          story: expect.objectContaining({
            text: 'The only copy',
            ranges: [
              { start: 0, end: 8, author_id: 'ava', edited_at: 't' },
              { start: 8, end: 13, author_id: 'ava', edited_at: 'u' },
            ],
          }),
        }) as unknown,
      },
      theirs: {},
    });
  });

  it('takes over an older build’s journal in localStorage only once it is stored here', async () => {
    const result = await harness.page.evaluate(async () => {
      const { Journal, journalKey, pageJournalKey } = (await window.__load(
        '/editor/journal.ts',
      )) as typeof import('./journal.ts');
      const kept = {
        m1: { story: { text: 'kept', ranges: [], syncedText: '', baseVersion: 1, attempts: [] } },
      };
      localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
      localStorage.setItem(
        pageJournalKey('ava', 'old'),
        JSON.stringify({ m2: { details: { title: 'T', media: [] } } }),
      );
      localStorage.setItem(journalKey('ben'), JSON.stringify(kept));
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function () {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
      const journal = new Journal('ava', { page: 'mine' });
      for (const other of await journal.others()) await journal.adopt(other, () => false);
      const whileFull = { failed: journal.writeFailed, kept: localStorage.length };
      IDBObjectStore.prototype.put = put;
      for (const other of await journal.others()) await journal.adopt(other, () => false);
      const reopened = new Journal('ava', { page: 'mine' });
      await reopened.load();
      return {
        whileFull,
        moments: Object.keys(reopened.read()).sort(),
        left: Object.keys(localStorage),
      };
    });
    expect(result).toEqual({
      whileFull: { failed: true, kept: 3 },
      moments: ['m1', 'm2'],
      left: ['keldrin.unsaved.ben'],
    });
  });

  it.each([12_000, 100_000])(
    'a %i-character story typed key by key writes small records and reads back whole',
    async (length) => {
      const figures = await harness.page.evaluate(async (length) => {
        const { Journal } = (await window.__load(
          '/editor/journal.ts',
        )) as typeof import('./journal.ts');
        const { IndexedJournalStore, approximateBytes } = (await window.__load(
          '/editor/journalStore.ts',
        )) as typeof import('./journalStore.ts');
        type Range = { start: number; end: number; author_id: string; edited_at: string };
        const author = '7d6a2f0e-52c4-4d8e-9a51-3f0a6e2b9c11';
        const rangeAt = (at: number): Range => ({
          start: at,
          end: at + 1,
          author_id: author,
          edited_at: new Date(1_760_000_000_000 + at * 250).toISOString(),
        });
        // Typed key by key, one author range per key, while every save is refused: the base
        // stays where it was and the one unanswered save holds what was sent first.
        const typed = length - 200;
        let text = 'a'.repeat(typed);
        let ranges: Range[] = Array.from({ length: typed }, (_, at) => rangeAt(at));
        const attempt = { text, ranges, id: 'attempt-1', baseVersion: 1 };
        const entry = () => ({
          text,
          ranges,
          syncedText: '',
          syncedRanges: [],
          baseVersion: 1,
          attempts: [attempt],
        });
        const store = new IndexedJournalStore();
        const journal = new Journal('ava', { store, page: `long${length}` });
        journal.put('m1', 'story', entry());
        await journal.flush();
        const entryBytes = approximateBytes(entry());
        const before = { ...store.counts };
        for (let key = 0; key < 200; key += 1) {
          text += 'b';
          ranges = [...ranges, rangeAt(text.length - 1)];
          journal.put('m1', 'story', entry());
          await journal.flush();
        }
        const keys = {
          transactions: store.counts.transactions - before.transactions,
          bytes: store.counts.bytes - before.bytes,
        };
        const reopened = new Journal('ava', {
          store: new IndexedJournalStore(),
          page: `long${length}`,
        });
        await reopened.load();
        const back = reopened.read().m1?.story;
        return {
          entryBytes,
          bytesPerKey: keys.bytes / 200,
          transactions: keys.transactions,
          whole: back?.text === text && JSON.stringify(back.ranges) === JSON.stringify(ranges),
        };
      }, length);
      console.log(
        `journal, ${length} characters: entry ${(figures.entryBytes / 1e6).toFixed(1)} MB, ` +
          `${figures.bytesPerKey.toFixed(0)} bytes written per key`,
      );
      expect(figures.whole).toBe(true);
      expect(figures.transactions).toBe(200);
      // Each key writes its change, not the story: a range and a character, give or take.
      expect(figures.bytesPerKey).toBeLessThan(1000);
    },
  );
});
