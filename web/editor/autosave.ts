// The title and media list of one open moment written to its row while the user works: the
// first change and every media change at once, later title changes after a quiet spell, one
// write at a time, and whatever is unwritten once more when the editor closes. Only what the
// person changed is written: the title alone when they changed it, and their media additions,
// removals and order laid onto the row's current list, conditional on the row not having
// moved on meanwhile (else laid again onto what it holds then). Changes of the row from
// elsewhere are taken in as they arrive. No React here.
import type { MediaItem } from '../backend/records.ts';
import { mediaKey, mediaPhotoUrls, mergeMediaItem } from '../backend/records.ts';
import type { DetailFields, RowDetails } from '../moments/moments.ts';
import { mediaText, mergeDetails, reordered } from './detailsMerge.ts';
import type { DetailsJournal, SentOrder } from './journal.ts';
import { SaveLifecycle } from './saveLifecycle.ts';
import type { TooLarge } from './saveRetry.ts';

export const TITLE_SAVE_DELAY_MS = 1000;

/** Conditional writes of one pass, before a row that keeps changing is left for the retry. */
const WRITE_ATTEMPTS = 8;

export interface AutosaveData {
  title: string;
  media: MediaItem[];
}

/** The row's writes and reads as the autosave needs them (`writeMomentDetails` and co.). */
export interface DetailsBackend {
  /**
   * Writes `fields`, given `since` only while the row's `updated_at` is still that; answers
   * the row after the write, or undefined when the row had moved on.
   */
  write: (
    momentId: string,
    fields: DetailFields,
    since?: string,
  ) => Promise<RowDetails | undefined>;
  /** The row as it stands. */
  read: (momentId: string) => Promise<RowDetails>;
}

export interface MomentAutosaveOptions {
  momentId: string;
  /** The row as loaded; without `updatedAt` the first write reads the row first. */
  initialData: AutosaveData & { updatedAt?: string };
  debounceMs?: number;
  backend: DetailsBackend;
  /**
   * Unsaved title and media kept from an earlier editor, page or run: they win over
   * `initialData`, are laid onto the row as it is then, and written at once.
   */
  restored?: DetailsJournal;
}

/** The media list with the two legacy photo fields made from it. */
export function mediaFields(media: MediaItem[]): DetailFields {
  const photoUrls = mediaPhotoUrls(media);
  return { photo_url: photoUrls[0] ?? null, photo_urls: photoUrls, media };
}

interface Snapshot<T extends string | null = string> {
  title: T;
  media: MediaItem[];
  mediaJson: string;
}

function snapshot<T extends string | null>(data: { title: T; media: MediaItem[] }): Snapshot<T> {
  return { title: data.title, media: data.media, mediaJson: mediaText(data.media) };
}

/** Orders of unanswered media writes remembered, the newest kept. */
const SENT_ORDERS_LIMIT = 32;

/** Stamps of answers the row's feed has not brought yet, kept to tell its late rows. */
const AHEAD_LIMIT = 32;

export class MomentAutosave {
  private current: Snapshot;
  /** What the server held when the person's unwritten changes were made. */
  private base: Snapshot<string | null>;
  /**
   * Items that writes not answered yet (in flight, failed, or made by an earlier page) may have
   * stored, or may still store, though `base` does not hold them: one the person removed since
   * must go from the row. Kept until a write of this saver is answered (stored or not).
   */
  private unanswered: MediaItem[] = [];
  /**
   * A write sent from here (or by an earlier page, for restored work) has not been answered: it
   * may still land, over a change the person made since (a photo removed again, an order put
   * back). Until a write is answered the current state counts as unwritten; an answer means the
   * row's stamp has moved on, so that the unanswered write, conditional on an older one, fails.
   */
  private fence = false;
  /**
   * Titles of writes not answered yet: one may still land, or have landed, over a title the
   * person typed since. Kept until a write of this saver is answered.
   */
  private sentTitles: string[] = [];
  /** The media orders of writes not answered yet, while they may still land. */
  private sentOrders: SentOrder[] = [];
  /**
   * The person moved photos after an order in `sentOrders` was sent, and no write has carried
   * the move yet: their order is the latest choice, whatever the row holds.
   */
  private movedSinceSent = false;
  /**
   * The row's `updated_at` at `base`; undefined while the row has not been read. Stamps are
   * only ever compared for equality: other writers stamp with their own clocks and to the
   * microsecond, so which row is newer follows from the order of answers, not from the time.
   */
  private stamp: string | undefined;
  /**
   * Stamps of rows that reads and writes answered and the feed has not brought yet, in the
   * order answered: until the feed brings one, what it brings may be older than what is known.
   */
  private ahead: string[] = [];
  /** Stamps the feed brought lately: an answer holding one of them leaves the feed in step. */
  private fed: string[] = [];
  /** Reads and writes sent, and the last of them whose answer was taken. */
  private sent = 0;
  private taken = 0;
  private mediaSeen: string;
  private changedOnce = false;
  /** What the last write sent, to say what a bound refused. */
  private writing: 'title' | 'media' = 'title';
  private readonly lifecycle = new SaveLifecycle({
    pass: () => this.savePass(),
    save: () => this.save(),
    unsaved: () => this.dirty,
    failure: 'Auto-save failed:',
  });
  private readonly listeners = new Set<(data: AutosaveData) => void>();
  private readonly debounceMs: number;

  constructor(private readonly options: MomentAutosaveOptions) {
    const { restored, initialData } = options;
    this.current = snapshot(restored ?? initialData);
    if (restored) {
      // Entries of older builds kept no base: everything in them counts as the person's.
      this.base = snapshot<string | null>(restored.base ?? { title: null, media: [] });
      // An earlier page may have sent any of it: what the person removed since must stay gone.
      this.unanswered = [...this.base.media];
      this.sending(restored.media);
      this.sentTitles = restored.sentTitles ?? [];
      this.sentOrders = restored.sentOrders ?? [];
      this.fence = true;
    } else {
      this.base = this.current;
      this.stamp = initialData.updatedAt;
    }
    this.mediaSeen = this.current.mediaJson;
    this.debounceMs = options.debounceMs ?? TITLE_SAVE_DELAY_MS;
  }

  get title(): string {
    return this.current.title;
  }

  get media(): MediaItem[] {
    return this.current.media;
  }

  get dirty(): boolean {
    return this.fence || this.titleChanged || this.mediaChanged;
  }

  private get titleChanged(): boolean {
    return this.current.title !== this.base.title || this.titleUnanswered;
  }

  /** A title write without an answer holds another title than the person's now. */
  private get titleUnanswered(): boolean {
    return this.sentTitles.some((title) => title !== this.current.title);
  }

  private get mediaChanged(): boolean {
    return this.current.mediaJson !== this.mergeBase.mediaJson;
  }

  /** `base`, with what an unanswered write may have stored and the person removed since. */
  private get mergeBase(): Snapshot<string | null> {
    const known = new Set([...this.base.media, ...this.current.media].map(mediaKey));
    const removed = this.unanswered.filter((item) => !known.has(mediaKey(item)));
    if (removed.length === 0) return this.base;
    return snapshot({ title: this.base.title, media: [...this.base.media, ...removed] });
  }

  get isSaving(): boolean {
    return this.lifecycle.running;
  }

  /** When the oldest write still waiting for the server was asked for. */
  get waitingSince(): number | undefined {
    return this.lifecycle.retry.waitingSince;
  }

  /** The backend refused the unwritten fields for good: they are no longer tried or kept. */
  get gaveUp(): boolean {
    return this.lifecycle.retry.gaveUp;
  }

  /** A bound of the backend refused the title or the media list: kept, sent once changed. */
  get tooLarge(): TooLarge | undefined {
    return this.lifecycle.retry.refused === 'tooLarge' ? this.writing : undefined;
  }

  /** What must outlive this editor, or undefined when everything is written. */
  get journal(): DetailsJournal | undefined {
    if (!this.dirty || this.lifecycle.retry.gaveUp) return undefined;
    const { title, media } = this.current;
    const { title: baseTitle, media: baseMedia } = this.mergeBase;
    return {
      title,
      media,
      ...(baseTitle !== null && { base: { title: baseTitle, media: baseMedia } }),
      ...(this.sentTitles.length > 0 && { sentTitles: this.sentTitles }),
      ...(this.sentOrders.length > 0 && { sentOrders: this.sentOrders }),
    };
  }

  /**
   * Hears every change of what is written, being written or waiting, and of the fields:
   * `edited` is true for a change of the fields alone.
   */
  subscribeStatus(listener: (edited?: boolean) => void): () => void {
    return this.lifecycle.subscribeStatus(listener);
  }

  /** The page is back or the services answer again: a waiting retry goes at once. */
  hurry(): void {
    this.lifecycle.hurry();
  }

  /** Nothing more is written or retried from here (the person signed out). */
  stop(): void {
    this.lifecycle.stop();
  }

  subscribe(listener: (data: AutosaveData) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  setTitle(title: string): void {
    if (title === this.current.title) return;
    this.change({ ...this.current, title });
  }

  setMedia(media: MediaItem[]): void {
    this.change(snapshot({ title: this.current.title, media }));
  }

  /** A media item the person added (or its newer state) merged into the list as it now is. */
  addMediaItem(item: MediaItem): void {
    this.setMedia(mergeMediaItem(this.current.media, item));
  }

  /**
   * A row from the feed (another device, a collaborator, or this page's own write coming
   * back): what it holds takes the place of what the person did not change; their unwritten
   * changes stay. While reads and writes have answered rows the feed has not brought yet, a
   * row it brings may be older than the one known: the row is read again after it.
   */
  observe(row: RowDetails): void {
    const stamp = row.updatedAt;
    this.fed = [...this.fed.slice(1 - AHEAD_LIMIT), stamp];
    const at = this.ahead.indexOf(stamp);
    if (at >= 0) {
      // The feed has come up to an answer known here: nothing in it so far is news.
      this.ahead = this.ahead.slice(at + 1);
      return;
    }
    if (stamp === this.stamp) return;
    this.take(row, this.ahead.length > 0);
    // Shown at once; when it was older than what an answer showed, the read puts that back.
    if (this.ahead.length > 0) void this.refresh();
  }

  // A read sent after the feed's row answers with that row or a newer one.
  private async refresh(): Promise<void> {
    const { momentId, backend } = this.options;
    try {
      await this.answer(() => backend.read(momentId));
    } catch {
      // The next change, write or row from the feed reads it again.
    }
  }

  /** A read or a write whose answer is taken unless one sent after it was taken first. */
  private async answer<T extends RowDetails | undefined>(call: () => Promise<T>): Promise<T> {
    const order = (this.sent += 1);
    const row = await call();
    if (row !== undefined && order > this.taken) {
      this.taken = order;
      // The feed already brought this row: it is in step with what is known here.
      if (this.fed.includes(row.updatedAt)) this.ahead = [];
      else this.ahead = [...this.ahead.slice(1 - AHEAD_LIMIT), row.updatedAt];
      this.take(row);
    }
    return row;
  }

  /** `row` may be older than one answered already (the feed lags behind answers). */
  private take(row: RowDetails, mayLag = false): void {
    const base = this.mergeBase;
    const mine = this.ownOrderLanded(row, mayLag) || this.movedSinceSent;
    const merged = snapshot(mergeDetails(base, this.current, row, mine));
    // A title written from here without an answer, landed late, never wins over the one the
    // person typed since; a title from elsewhere is merged as any other.
    if (this.sentTitles.includes(row.title)) merged.title = this.current.title;
    this.base = snapshot(row);
    this.stamp = row.updatedAt;
    // What came from elsewhere is not the person's media change: it asks for no write.
    this.mediaSeen = merged.mediaJson;
    if (merged.title !== this.current.title || merged.mediaJson !== this.current.mediaJson) {
      this.current = merged;
      for (const listener of [...this.listeners])
        listener({ title: merged.title, media: merged.media });
    }
    this.lifecycle.report();
  }

  /**
   * The row holds the order of a write sent from here without an answer, landed late, where the
   * person has put things otherwise since: their order wins over it, as their title does.
   * Forgets the writes the row shows can land no more.
   */
  private ownOrderLanded(row: RowDetails, mayLag: boolean): boolean {
    if (this.sentOrders.length === 0) return false;
    const rowKeys = row.media.map(mediaKey);
    const inRow = new Set(rowKeys);
    const currentKeys = this.current.media.map(mediaKey);
    const inCurrent = new Set(currentKeys);
    const orderOf = (keys: string[], within: (key: string) => boolean) =>
      keys.filter(within).join('\n');
    let landed = false;
    this.sentOrders = this.sentOrders.filter((sent) => {
      const inSent = new Set(sent.keys);
      const shared = (key: string) => inSent.has(key) && inRow.has(key);
      const held = orderOf(rowKeys, shared) === orderOf(sent.keys, shared);
      const kept = (key: string) => shared(key) && inCurrent.has(key);
      if (held && orderOf(rowKeys, kept) !== orderOf(currentKeys, kept)) landed = true;
      // Written only while the row was still at `since`: a row past it that does not hold
      // the order shows that it never landed, or that someone chose another order since.
      return held || mayLag || sent.since === undefined || sent.since === row.updatedAt;
    });
    return landed;
  }

  /** Asks for a write of the current state; while one runs, for one more pass. */
  save(): Promise<void> {
    if (this.dirty) {
      this.lifecycle.retry.asked();
      // Kept before the write goes out, so a reload or a crash meanwhile loses nothing.
      this.lifecycle.report();
    }
    return this.lifecycle.request();
  }

  /** The page went to the background. */
  flush(): Promise<void> {
    return this.lifecycle.flush();
  }

  /**
   * The editor closes: what is unwritten goes out at once, after any write still running, and
   * is tried again until it is written.
   */
  close(): Promise<void> {
    return this.lifecycle.close();
  }

  private change(next: Snapshot): void {
    if (this.sentOrders.length > 0 && reordered(this.current.media, next.media)) {
      this.movedSinceSent = true;
    }
    this.current = next;
    this.lifecycle.retry.changed();
    for (const listener of [...this.listeners]) listener({ title: next.title, media: next.media });
    this.lifecycle.report(true);
    this.lifecycle.cancelTimer();
    if (!this.dirty) {
      // Nothing left to write is news for the journal at once, like any change of status.
      this.lifecycle.report();
      return;
    }
    const mediaChanged = next.mediaJson !== this.mediaSeen;
    this.mediaSeen = next.mediaJson;
    if (!this.changedOnce || mediaChanged) {
      this.changedOnce = true;
      void this.save();
      return;
    }
    this.lifecycle.schedule(this.debounceMs);
  }

  /** One round of writes: the title when the person changed it, then their media change. */
  private async savePass(): Promise<boolean> {
    const { momentId, backend } = this.options;
    // Restored work was edited from an older row: it is laid onto the row as it is now.
    if (this.stamp === undefined && this.dirty) await this.answer(() => backend.read(momentId));
    if (!this.dirty) return false;
    for (let attempt = 1; this.dirty; attempt += 1) {
      // Met a newer row each time: left for the retry's wait rather than spinning here.
      if (attempt > WRITE_ATTEMPTS) throw new Error('the row kept changing');
      // The title goes alone; each write only while the row is as last seen, so neither another
      // device's write in between nor a write of this page that lands late is undone.
      const title = this.titleChanged;
      if (!title) this.sending(this.current.media, true);
      else if (!this.sentTitles.includes(this.current.title)) {
        this.sentTitles = [...this.sentTitles, this.current.title];
        // Journaled before it goes: after a restart the title typed since still wins over it.
        this.lifecycle.report();
      }
      this.fence = true;
      // With nothing of the person's left, the media list goes (a collaborator may write it).
      const fields = title ? { title: this.current.title } : mediaFields(this.current.media);
      this.writing = title ? 'title' : 'media';
      const since = this.stamp;
      const written = await this.answer(() => backend.write(momentId, fields, since));
      // The row after the write holds what was written; a row that moved on is read, and
      // the person's change laid onto it again.
      if (written === undefined) await this.answer(() => backend.read(momentId));
      // Answered either way: the row's stamp is past every write still unanswered, which can
      // no longer land.
      this.fence = false;
      this.unanswered = [];
      this.sentTitles = [];
      this.sentOrders = [];
      this.movedSinceSent = false;
    }
    this.lifecycle.retry.saved();
    return true;
  }

  private sending(media: MediaItem[], written = false): void {
    const known = new Set([...this.base.media, ...this.unanswered].map(mediaKey));
    this.unanswered.push(...media.filter((item) => !known.has(mediaKey(item))));
    if (!written) return;
    this.movedSinceSent = false;
    const keys = media.map(mediaKey);
    const text = keys.join('\n');
    const since = this.stamp;
    if (this.sentOrders.some((sent) => sent.since === since && sent.keys.join('\n') === text)) {
      return;
    }
    this.sentOrders = [
      ...this.sentOrders.slice(1 - SENT_ORDERS_LIMIT),
      { keys, ...(since !== undefined && { since }) },
    ];
    // Journaled before it goes, as a title sent is.
    this.lifecycle.report();
  }
}
