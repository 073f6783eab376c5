// Where journals live on this computer. In IndexedDB, each part of a moment's entry is a
// record of its own: a snapshot and, behind it, a log of small change records (a splice of
// the story's text or ranges), so that typing writes what changed, not the whole story; the
// log is folded into a new snapshot now and then. Every write, and a takeover of another
// page's entries, is one transaction: it is stored whole or not at all. Without IndexedDB
// (and for the journals of older builds) a journal is one JSON value in `localStorage`.

/** What a journal store does; every change is stored whole or not at all. */
export interface JournalStore {
  /** The entries of one journal, by moment id, as stored. */
  load(key: string): Promise<Record<string, unknown>>;
  /** The keys of the journals named `base`, or `base#…`. */
  keys(base: string): Promise<string[]>;
  /**
   * Stores these moments' entries (undefined removes one). `exclusive`: only this page writes
   * the journal, so its changes may be written as changes.
   */
  write(key: string, entries: Map<string, unknown>, exclusive: boolean): Promise<void>;
  /**
   * Moves the entries `take` chooses of one journal into another that holds nothing of those
   * moments yet, and answers what moved; on a failure nothing moved.
   */
  move(
    from: string,
    to: string,
    take: (momentId: string) => boolean,
  ): Promise<Record<string, unknown>>;
  /** Removes whole journals. */
  remove(keys: string[]): Promise<void>;
  /** The entries of one journal read at once, where the store can. */
  peek?(key: string): Record<string, unknown>;
}

/** How much was written, for the figures of a long story. */
export interface WriteCounts {
  transactions: number;
  records: number;
  /** Roughly the bytes of the values written (as JSON). */
  bytes: number;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** A journal as one JSON value under its key in web storage. */
export class LocalJournalStore implements JournalStore {
  constructor(private readonly storage: Storage) {}

  // The calls act at once, not on a later turn: a page being closed gets no later turn.
  load(key: string): Promise<Record<string, unknown>> {
    return Promise.resolve(this.read(key));
  }

  peek(key: string): Record<string, unknown> {
    return this.read(key);
  }

  keys(base: string): Promise<string[]> {
    const keys: string[] = [];
    try {
      for (let index = 0; index < this.storage.length; index += 1) {
        const key = this.storage.key(index);
        if (key && (key === base || key.startsWith(`${base}#`))) keys.push(key);
      }
    } catch (error) {
      console.warn('[journal] could not be listed:', error);
    }
    return Promise.resolve(keys);
  }

  write(key: string, entries: Map<string, unknown>): Promise<void> {
    try {
      const stored = this.read(key);
      for (const [momentId, entry] of entries) {
        if (entry === undefined) delete stored[momentId];
        else stored[momentId] = entry;
      }
      this.set(key, stored);
      return Promise.resolve();
    } catch (error) {
      return Promise.reject(error as Error);
    }
  }

  move(
    from: string,
    to: string,
    take: (momentId: string) => boolean,
  ): Promise<Record<string, unknown>> {
    try {
      // A journal that cannot be read at all is left as it is, never emptied.
      if (!this.readable(from)) return Promise.resolve({});
      const theirs = this.read(from);
      const mine = this.read(to);
      const moved: Record<string, unknown> = {};
      for (const [momentId, entry] of Object.entries(theirs)) {
        if (momentId in mine || !take(momentId)) continue;
        moved[momentId] = entry;
        mine[momentId] = entry;
        delete theirs[momentId];
      }
      if (Object.keys(moved).length === 0) return Promise.resolve({});
      // Ours first: when that fails, theirs is still whole.
      this.set(to, mine);
      try {
        this.set(from, theirs);
      } catch (error) {
        // Kept twice rather than not at all; the next turn takes nothing twice.
        console.warn('[journal] a taken-over journal could not be emptied:', error);
      }
      return Promise.resolve(moved);
    } catch (error) {
      return Promise.reject(error as Error);
    }
  }

  remove(keys: string[]): Promise<void> {
    try {
      for (const key of keys) this.storage.removeItem(key);
    } catch (error) {
      console.warn('[journal] could not be removed:', error);
    }
    return Promise.resolve();
  }

  private readable(key: string): boolean {
    try {
      const text = this.storage.getItem(key);
      return text !== null && isObject(JSON.parse(text));
    } catch {
      return false;
    }
  }

  private read(key: string): Record<string, unknown> {
    try {
      const stored = this.storage.getItem(key);
      const parsed: unknown = stored ? JSON.parse(stored) : {};
      return isObject(parsed) ? parsed : {};
    } catch (error) {
      console.warn('[journal] unreadable, starting afresh:', error);
      return {};
    }
  }

  private set(key: string, entries: Record<string, unknown>): void {
    if (Object.keys(entries).length === 0) this.storage.removeItem(key);
    else this.storage.setItem(key, JSON.stringify(entries));
  }
}

// ---- IndexedDB ----

const DATABASE = 'keldrin-journal';
const RECORDS = 'records';

/** A record's key: the journal, the moment, the part of its entry, and 0 for the snapshot. */
type RecordKey = [string, string, string, number];

/** A part's snapshot, or one change laid onto what came before it. */
type StoredRecord = { value: unknown } | { change: Record<string, FieldChange> };

/** One field of a part: replaced, or a stretch of its text or list replaced. */
type FieldChange = { value: unknown } | { at: number; remove: number; insert: unknown };

/** The name under which an entry that is not an object (damaged) is kept whole. */
const WHOLE = '';

/** Folded into a snapshot once the log is this long, or as large as the snapshot. */
const MAX_LOG_RECORDS = 5000;
const MIN_LOG_BYTES = 64 * 1024;

/** Whether a part's next value may go into its log, rather than a new snapshot. */
function loggable(stored: StoredPart, value: unknown): value is Record<string, unknown> {
  return (
    isObject(stored.value) &&
    isObject(value) &&
    stored.seq < MAX_LOG_RECORDS &&
    stored.logBytes < Math.max(MIN_LOG_BYTES, stored.snapshotBytes)
  );
}

interface StoredPart {
  value: unknown;
  /** The last record's number: 0 for the snapshot alone. */
  seq: number;
  snapshotBytes: number;
  logBytes: number;
}

/** Roughly how large a value is as JSON, without making that JSON. */
export function approximateBytes(value: unknown): number {
  if (typeof value === 'string') return value.length + 2;
  if (Array.isArray(value)) {
    let bytes = 2;
    for (const item of value) bytes += approximateBytes(item) + 1;
    return bytes;
  }
  if (isObject(value)) {
    let bytes = 2;
    for (const [name, item] of Object.entries(value))
      bytes += name.length + 4 + approximateBytes(item);
    return bytes;
  }
  return 8;
}

const sameItem = (a: unknown, b: unknown): boolean => {
  if (a === b) return true;
  if (!isObject(a) || !isObject(b)) return false;
  const names = Object.keys(a);
  if (names.length !== Object.keys(b).length) return false;
  return names.every((name) => a[name] === b[name]);
};

/** The one stretch of `next` that differs from `prev`, as a splice. */
function splice(prev: string | unknown[], next: string | unknown[]): FieldChange | undefined {
  const same =
    typeof prev === 'string'
      ? (i: number, j: number) => prev[i] === next[j]
      : (i: number, j: number) => sameItem(prev[i], (next as unknown[])[j]);
  let start = 0;
  const shorter = Math.min(prev.length, next.length);
  while (start < shorter && same(start, start)) start += 1;
  let end = 0;
  while (end < shorter - start && same(prev.length - 1 - end, next.length - 1 - end)) {
    end += 1;
  }
  if (start === prev.length && start === next.length) return undefined;
  return {
    at: start,
    remove: prev.length - start - end,
    insert: next.slice(start, next.length - end),
  };
}

/** What changed from one object to the next, field by field; undefined when nothing did. */
function changeOf(
  prev: Record<string, unknown>,
  next: Record<string, unknown>,
): Record<string, FieldChange> | undefined {
  const change: Record<string, FieldChange> = {};
  for (const name of new Set([...Object.keys(prev), ...Object.keys(next)])) {
    const before = prev[name];
    const after = next[name];
    if (before === after) continue;
    if (
      (typeof before === 'string' && typeof after === 'string') ||
      (Array.isArray(before) && Array.isArray(after))
    ) {
      const stretch = splice(before, after);
      if (stretch) change[name] = stretch;
    } else if (!sameItem(before, after) || isObject(before) !== isObject(after)) {
      change[name] = { value: after };
    }
  }
  return Object.keys(change).length === 0 ? undefined : change;
}

function applyChange(value: unknown, change: Record<string, FieldChange>): unknown {
  const next: Record<string, unknown> = isObject(value) ? { ...value } : {};
  for (const [name, field] of Object.entries(change)) {
    if ('value' in field) {
      if (field.value === undefined) delete next[name];
      else next[name] = field.value;
      continue;
    }
    const before = next[name];
    if (typeof before === 'string' && typeof field.insert === 'string') {
      next[name] = before.slice(0, field.at) + field.insert + before.slice(field.at + field.remove);
    } else if (Array.isArray(before) && Array.isArray(field.insert)) {
      // Values read back are the reader's own copies: a long log is laid on in place.
      before.splice(field.at, field.remove, ...(field.insert as unknown[]));
    }
  }
  return next;
}

function request<T>(asked: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    asked.onsuccess = () => resolve(asked.result);
    asked.onerror = () => reject(asked.error ?? new Error('IndexedDB request failed'));
  });
}

/** Resolves once the transaction is stored, rejects when it was not (nothing of it is). */
function done(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () =>
      reject(transaction.error ?? new DOMException('Journal write aborted', 'AbortError'));
  });
}

const journalRange = (key: string) => IDBKeyRange.bound([key], [key, []]);
const momentRange = (key: string, momentId: string) =>
  IDBKeyRange.bound([key, momentId], [key, momentId, []]);
const partRange = (key: string, momentId: string, part: string) =>
  IDBKeyRange.bound([key, momentId, part], [key, momentId, part, []]);

/** The parts of a journal read back from its records, with where each part's log stands. */
function assemble(keys: IDBValidKey[], values: unknown[]): Map<string, Map<string, StoredPart>> {
  const moments = new Map<string, Map<string, StoredPart>>();
  keys.forEach((raw, index) => {
    const [, momentId, part, seq] = raw as RecordKey;
    const record = values[index] as StoredRecord;
    const parts = moments.get(momentId) ?? new Map<string, StoredPart>();
    moments.set(momentId, parts);
    const bytes = approximateBytes(record);
    if ('value' in record) {
      parts.set(part, { value: record.value, seq, snapshotBytes: bytes, logBytes: 0 });
      return;
    }
    const stored = parts.get(part);
    // A change without the snapshot it belongs to cannot be read back: left out.
    if (!stored) return;
    parts.set(part, {
      ...stored,
      value: applyChange(stored.value, record.change),
      seq,
      logBytes: stored.logBytes + bytes,
    });
  });
  return moments;
}

function entryOf(parts: Map<string, StoredPart>): unknown {
  const whole = parts.get(WHOLE);
  if (whole && parts.size === 1) return whole.value;
  const entry: Record<string, unknown> = {};
  for (const [part, { value }] of parts) if (part !== WHOLE) entry[part] = value;
  return entry;
}

function partsOf(entry: unknown): Map<string, unknown> {
  return isObject(entry) ? new Map(Object.entries(entry)) : new Map([[WHOLE, entry]]);
}

/** Journals in the page's IndexedDB database. */
export class IndexedJournalStore implements JournalStore {
  private database: Promise<IDBDatabase> | undefined;
  /** What each journal written from here holds as stored, part by part. */
  private readonly stored = new Map<string, Map<string, Map<string, StoredPart>>>();
  readonly counts: WriteCounts = { transactions: 0, records: 0, bytes: 0 };

  constructor(private readonly factory: IDBFactory = indexedDB) {}

  async load(key: string): Promise<Record<string, unknown>> {
    const transaction = (await this.open()).transaction(RECORDS, 'readonly');
    const records = transaction.objectStore(RECORDS);
    const [keys, values] = await Promise.all([
      request(records.getAllKeys(journalRange(key))),
      request(records.getAll(journalRange(key))),
    ]);
    const moments = assemble(keys, values);
    this.stored.set(key, moments);
    const entries: Record<string, unknown> = {};
    for (const [momentId, parts] of moments) entries[momentId] = entryOf(parts);
    return entries;
  }

  async keys(base: string): Promise<string[]> {
    const transaction = (await this.open()).transaction(RECORDS, 'readonly');
    const keys: string[] = [];
    await new Promise<void>((resolve, reject) => {
      // '$' follows '#': the range holds `base` and every `base#…`.
      const cursor = transaction
        .objectStore(RECORDS)
        .openKeyCursor(IDBKeyRange.bound([base], [`${base}$`], false, true));
      cursor.onerror = () => reject(cursor.error ?? new Error('IndexedDB listing failed'));
      cursor.onsuccess = () => {
        const at = cursor.result;
        if (!at) return resolve();
        const key = (at.key as RecordKey)[0];
        if (key === base || key.startsWith(`${base}#`)) keys.push(key);
        at.continue([key, []]);
      };
    });
    return keys;
  }

  async write(key: string, entries: Map<string, unknown>, exclusive: boolean): Promise<void> {
    const transaction = (await this.open()).transaction(RECORDS, 'readwrite');
    const records = transaction.objectStore(RECORDS);
    const journal = this.stored.get(key) ?? new Map<string, Map<string, StoredPart>>();
    const after = new Map<string, Map<string, StoredPart> | undefined>();
    let written = 0;
    let bytes = 0;
    const put = (record: StoredRecord, recordKey: RecordKey, size: number) => {
      records.put(record, recordKey);
      written += 1;
      bytes += size;
    };
    try {
      for (const [momentId, entry] of entries) {
        const before = journal.get(momentId);
        if (entry === undefined) {
          if (before?.size !== 0) records.delete(momentRange(key, momentId));
          after.set(momentId, undefined);
          continue;
        }
        const parts = new Map<string, StoredPart>();
        const next = partsOf(entry);
        // Parts another page may have written too are written whole, as they are.
        const known = exclusive ? before : undefined;
        if (!known) records.delete(momentRange(key, momentId));
        for (const part of known?.keys() ?? []) {
          if (!next.has(part)) records.delete(partRange(key, momentId, part));
        }
        for (const [part, value] of next) {
          const stored = known?.get(part);
          if (stored && stored.value === value) {
            parts.set(part, stored);
            continue;
          }
          if (stored && loggable(stored, value)) {
            const change = changeOf(stored.value as Record<string, unknown>, value);
            if (!change) {
              parts.set(part, { ...stored, value });
              continue;
            }
            const size = approximateBytes(change);
            put({ change }, [key, momentId, part, stored.seq + 1], size);
            parts.set(part, {
              ...stored,
              value,
              seq: stored.seq + 1,
              logBytes: stored.logBytes + size,
            });
            continue;
          }
          const size = approximateBytes(value);
          if (stored) records.delete(partRange(key, momentId, part));
          put({ value }, [key, momentId, part, 0], size);
          parts.set(part, { value, seq: 0, snapshotBytes: size, logBytes: 0 });
        }
        after.set(momentId, parts);
      }
    } catch (error) {
      // A value the database refuses (too large, not storable): nothing of this write stays.
      transaction.abort();
      throw error;
    }
    await done(transaction);
    this.counts.transactions += 1;
    this.counts.records += written;
    this.counts.bytes += bytes;
    for (const [momentId, parts] of after) {
      if (parts) journal.set(momentId, parts);
      else journal.delete(momentId);
    }
    this.stored.set(key, journal);
  }

  async move(
    from: string,
    to: string,
    take: (momentId: string) => boolean,
  ): Promise<Record<string, unknown>> {
    const transaction = (await this.open()).transaction(RECORDS, 'readwrite');
    const records = transaction.objectStore(RECORDS);
    const [keys, values, mine] = await Promise.all([
      request(records.getAllKeys(journalRange(from))),
      request(records.getAll(journalRange(from))),
      request(records.getAllKeys(journalRange(to))),
    ]);
    const held = new Set(mine.map((raw) => (raw as RecordKey)[1]));
    const moving = new Set<string>();
    try {
      for (const raw of keys) {
        const momentId = (raw as RecordKey)[1];
        if (!held.has(momentId) && !moving.has(momentId) && take(momentId)) moving.add(momentId);
      }
      keys.forEach((raw, index) => {
        const [, momentId, part, seq] = raw as RecordKey;
        if (!moving.has(momentId)) return;
        records.put(values[index], [to, momentId, part, seq]);
        records.delete(raw);
      });
    } catch (error) {
      transaction.abort();
      throw error;
    }
    // Read back only once written: reading lays the log onto the snapshot in place.
    const picked = keys.flatMap((raw, index) =>
      moving.has((raw as RecordKey)[1]) ? [[raw, values[index]] as const] : [],
    );
    const moved = assemble(
      picked.map(([raw]) => raw),
      picked.map(([, value]) => value),
    );
    await done(transaction);
    const journal = this.stored.get(to) ?? new Map<string, Map<string, StoredPart>>();
    const entries: Record<string, unknown> = {};
    for (const [momentId, parts] of moved) {
      journal.set(momentId, parts);
      entries[momentId] = entryOf(parts);
    }
    this.stored.set(to, journal);
    return entries;
  }

  async remove(keys: string[]): Promise<void> {
    const transaction = (await this.open()).transaction(RECORDS, 'readwrite');
    for (const key of keys) {
      transaction.objectStore(RECORDS).delete(journalRange(key));
      this.stored.delete(key);
    }
    await done(transaction);
  }

  private open(): Promise<IDBDatabase> {
    this.database ??= new Promise<IDBDatabase>((resolve, reject) => {
      const opening = this.factory.open(DATABASE, 1);
      opening.onupgradeneeded = () => opening.result.createObjectStore(RECORDS);
      opening.onsuccess = () => resolve(opening.result);
      opening.onerror = () => reject(opening.error ?? new Error('IndexedDB could not be opened'));
      opening.onblocked = () => console.warn('[journal] the database waits for another page');
    });
    // A database that could not be opened is tried again with the next write.
    this.database.catch(() => {
      this.database = undefined;
    });
    return this.database;
  }
}

/** Where this page keeps journals: IndexedDB where there is one. */
export function pageJournalStore(): JournalStore | undefined {
  try {
    if (typeof indexedDB !== 'undefined') return new IndexedJournalStore(indexedDB);
    return typeof localStorage === 'undefined' ? undefined : new LocalJournalStore(localStorage);
  } catch {
    // Storage refused by the browser's settings: the work then lives in memory only.
    return undefined;
  }
}

/** The journals of older builds, kept in `localStorage`. */
export function olderBuildsStore(): LocalJournalStore | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : new LocalJournalStore(localStorage);
  } catch {
    return undefined;
  }
}
