import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Journal, journalKey, pageJournalKey } from './journal.ts';
import { LocalJournalStore } from './journalStore.ts';
import { adoptOrphanedJournals, holdOwnJournal, type PageLocks } from './pageJournals.ts';

/** The browser's lock table as pages share it: a name is held by one page at a time. */
function lockTable() {
  const held = new Set<string>();
  const locks: PageLocks = {
    request: async (name, options, callback) => {
      if (held.has(name) && options.ifAvailable) return callback(null);
      held.add(name);
      try {
        return await callback({ name });
      } finally {
        held.delete(name);
      }
    },
  };
  return locks;
}

const story = (text: string) => ({
  text,
  ranges: [{ start: 0, end: text.length, author_id: 'ava', edited_at: 't' }],
  syncedText: '',
  syncedRanges: [],
  baseVersion: 1,
  attempts: [],
});
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null') as unknown;

beforeEach(() => localStorage.clear());

describe('one page owns a journal entry', () => {
  it.each([
    {
      name: 'a living page keeps its entries: nothing of them is replayed elsewhere',
      otherAlive: true,
      busy: [] as string[],
      mine: {},
      theirs: { m1: { story: story('Deleted later there') } },
    },
    {
      name: 'a page that is gone leaves its entries to the next, unreadable parts too',
      otherAlive: false,
      busy: [] as string[],
      mine: { m1: { story: story('Deleted later there') }, m2: { story: { text: 7 } } },
      theirs: null,
    },
    {
      name: 'a moment this page holds already stays where it is, for a later turn',
      otherAlive: false,
      busy: ['m1'],
      mine: { m2: { story: { text: 7 } } },
      theirs: { m1: { story: story('Deleted later there') } },
    },
  ])('$name', async ({ otherAlive, busy, mine, theirs }) => {
    const locks = lockTable();
    const other = new Journal('ava', { store: new LocalJournalStore(localStorage), page: 'other' });
    const release = otherAlive ? holdOwnJournal(locks, other) : () => undefined;
    other.put('m1', 'story', story('Deleted later there'));
    if (!otherAlive)
      localStorage.setItem(
        other.key,
        JSON.stringify({ ...(stored(other.key) as object), m2: { story: { text: 7 } } }),
      );
    const journal = new Journal('ava', {
      store: new LocalJournalStore(localStorage),
      page: 'this',
    });
    holdOwnJournal(locks, journal);
    await adoptOrphanedJournals(locks, journal, (id) => busy.includes(id));
    expect(stored(journal.key) ?? {}).toEqual(mine);
    expect(stored(other.key)).toEqual(theirs);
    release();
  });

  it('takes over the one journal of older builds, and a Sign Out forgets every page’s', async () => {
    const locks = lockTable();
    localStorage.setItem(journalKey('ava'), JSON.stringify({ m1: { story: story('old') } }));
    localStorage.setItem(
      pageJournalKey('ava', 'live'),
      JSON.stringify({ m2: { story: story('x') } }),
    );
    localStorage.setItem(journalKey('ben'), JSON.stringify({ m3: { story: story('bens') } }));
    const journal = new Journal('ava', {
      store: new LocalJournalStore(localStorage),
      page: 'this',
    });
    await adoptOrphanedJournals(locks, journal, () => false);
    expect(Object.keys(journal.read()).sort()).toEqual(['m1', 'm2']);
    expect(localStorage.getItem(journalKey('ava'))).toBeNull();
    journal.clear();
    expect(Object.keys(localStorage)).toEqual([journalKey('ben')]);
  });

  it('keeps the other page’s entry when its own copy cannot be written, and says so', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const locks = lockTable();
    const other = new Journal('ava', { store: new LocalJournalStore(localStorage), page: 'other' });
    other.put('m1', 'story', story('The only copy'));
    // Full for this page's journal: its first write is refused.
    const full = {
      get length() {
        return localStorage.length;
      },
      key: (index: number) => localStorage.key(index),
      getItem: (key: string) => localStorage.getItem(key),
      removeItem: (key: string) => localStorage.removeItem(key),
      setItem: (key: string, value: string) => {
        if (key.endsWith('#this')) throw new DOMException('full', 'QuotaExceededError');
        localStorage.setItem(key, value);
      },
    } as unknown as Storage;
    const journal = new Journal('ava', { store: new LocalJournalStore(full), page: 'this' });
    await adoptOrphanedJournals(locks, journal, () => false);
    expect(journal.writeFailed).toBe(true);
    expect(stored(other.key)).toEqual({ m1: { story: story('The only copy') } });
    expect(stored(journal.key)).toBeNull();
  });
});
