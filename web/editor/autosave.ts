// The title and media list of one open moment written to its row while the user works: the
// first change and every media change at once, later title changes after a quiet spell, one
// write at a time, and whatever is unwritten once more when the editor closes. No React here.
import type { MediaItem, Moment } from '../backend/records.ts';
import { mediaPhotoUrls } from '../backend/records.ts';
import { mergeDetails } from './detailsMerge.ts';
import type { DetailsJournal, MomentDetails } from './journal.ts';
import { SaveRetry, isFinalRefusal } from './saveRetry.ts';
import { SingleFlight } from './singleFlight.ts';

export const TITLE_SAVE_DELAY_MS = 1000;

export interface AutosaveData {
  title: string;
  media: MediaItem[];
}

export type AutosaveFields = Pick<Moment, 'title' | 'photo_url' | 'photo_urls' | 'media'>;

export interface MomentAutosaveOptions {
  momentId: string;
  initialData: AutosaveData;
  debounceMs?: number;
  update: (momentId: string, fields: AutosaveFields) => Promise<unknown>;
  /**
   * Unsaved title and media kept from an earlier editor, page or run: they win over
   * `initialData` and are written at once.
   */
  restored?: DetailsJournal;
  /**
   * What the row holds now. Restored work was edited from an older row: what the person
   * changed is laid onto this one before it is written.
   */
  read?: (momentId: string) => Promise<MomentDetails>;
}

/** The four fields written together every time; nothing else of the row is touched. */
export function autosaveFields({ title, media }: AutosaveData): AutosaveFields {
  const photoUrls = mediaPhotoUrls(media);
  return { title, photo_url: photoUrls[0] ?? null, photo_urls: photoUrls, media };
}

interface Snapshot extends AutosaveData {
  mediaJson: string;
}

function snapshot(data: AutosaveData): Snapshot {
  return { ...data, mediaJson: JSON.stringify(data.media) };
}

// The same items with their fields in another order count as a change: the JSON texts differ.
function same(a: Snapshot, b: Snapshot): boolean {
  return a.title === b.title && a.mediaJson === b.mediaJson;
}

export class MomentAutosave {
  private current: Snapshot;
  private lastSaved: Snapshot;
  private mediaSeen: string;
  private changedOnce = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  // What a failed write leaves unsaved goes again by itself, after the retry's wait.
  private readonly saves = new SingleFlight(
    () => this.savePass(),
    (error) => {
      console.error('Auto-save failed:', error);
      this.finalRefusal = isFinalRefusal(error);
    },
    () => this.settled(),
  );
  private readonly retry = new SaveRetry(
    () => void this.save(),
    () => this.report(),
  );
  private finalRefusal = false;
  /** What restored work was last laid onto, until a write of it goes through. */
  private rebase: MomentDetails | undefined;
  private readonly listeners = new Set<(data: AutosaveData) => void>();
  private readonly statusListeners = new Set<(edited?: boolean) => void>();
  private readonly debounceMs: number;

  constructor(private readonly options: MomentAutosaveOptions) {
    const restored = options.restored;
    this.current = snapshot(restored ?? options.initialData);
    if (restored?.base) {
      this.lastSaved = snapshot(restored.base);
      if (options.read) this.rebase = restored.base;
    } else {
      // What the server holds is not known for restored work: anything counts as unsaved.
      this.lastSaved = restored ? { ...this.current, mediaJson: '' } : this.current;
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
    return !same(this.current, this.lastSaved);
  }

  get isSaving(): boolean {
    return this.saves.running;
  }

  /** When the oldest write still waiting for the server was asked for. */
  get waitingSince(): number | undefined {
    return this.retry.waitingSince;
  }

  /** The backend refused the unwritten fields for good: they are no longer tried or kept. */
  get gaveUp(): boolean {
    return this.retry.gaveUp;
  }

  /** What must outlive this editor, or undefined when everything is written. */
  get journal(): DetailsJournal | undefined {
    if (!this.dirty || this.retry.gaveUp) return undefined;
    const { title, media } = this.current;
    // Older-format work has no known base: it is written whole, as before.
    const base = this.lastSaved.mediaJson === '' ? undefined : this.lastSaved;
    return {
      title,
      media,
      ...(base && { base: { title: base.title, media: base.media } }),
    };
  }

  /**
   * Hears every change of what is written, being written or waiting, and of the fields:
   * `edited` is true for a change of the fields alone.
   */
  subscribeStatus(listener: (edited?: boolean) => void): () => void {
    this.statusListeners.add(listener);
    return () => {
      this.statusListeners.delete(listener);
    };
  }

  /** The page is back or the services answer again: a waiting retry goes at once. */
  hurry(): void {
    this.retry.hurry();
  }

  /** Nothing more is written or retried from here (the person signed out). */
  stop(): void {
    this.cancelTimer();
    this.retry.stop();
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

  /** Asks for a write of the current state; while one runs, for one more pass. */
  save(): Promise<void> {
    if (this.dirty) {
      this.retry.asked();
      // Kept before the write goes out, so a reload or a crash meanwhile loses nothing.
      this.report();
    }
    return this.saves.request();
  }

  /** The page went to the background. */
  flush(): Promise<void> {
    this.cancelTimer();
    return this.save();
  }

  /**
   * The editor closes: what is unwritten goes out at once, after any write still running, and
   * is tried again until it is written.
   */
  close(): Promise<void> {
    this.cancelTimer();
    return this.dirty ? this.save() : this.saves.idle();
  }

  private change(next: Snapshot): void {
    this.current = next;
    this.retry.changed();
    for (const listener of [...this.listeners]) listener({ title: next.title, media: next.media });
    this.report(true);
    this.cancelTimer();
    if (!this.dirty) return;
    const mediaChanged = next.mediaJson !== this.mediaSeen;
    this.mediaSeen = next.mediaJson;
    if (!this.changedOnce || mediaChanged) {
      this.changedOnce = true;
      void this.save();
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.save();
    }, this.debounceMs);
  }

  private cancelTimer(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  /** One write of the current state, unless it is already the saved one. */
  private async savePass(): Promise<boolean> {
    if (this.rebase && this.options.read) await this.layOntoServer(this.rebase, this.options.read);
    const state = this.current;
    if (same(state, this.lastSaved)) return false;
    await this.options.update(this.options.momentId, autosaveFields(state));
    this.lastSaved = state;
    this.rebase = undefined;
    this.retry.saved();
    return true;
  }

  // Only what the person changed since `base` is written over the row as it is now.
  private async layOntoServer(
    base: MomentDetails,
    read: (momentId: string) => Promise<MomentDetails>,
  ): Promise<void> {
    const server = await read(this.options.momentId);
    const merged = snapshot(mergeDetails(base, this.current, server));
    // Until a write goes through, the row may change again: the next pass merges onto it anew.
    this.rebase = server;
    this.lastSaved = snapshot(server);
    this.mediaSeen = merged.mediaJson;
    if (!same(merged, this.current)) {
      this.current = merged;
      for (const listener of [...this.listeners])
        listener({ title: merged.title, media: merged.media });
    }
    this.report();
  }

  private report(edited = false): void {
    for (const listener of [...this.statusListeners]) listener(edited);
  }

  // A write that ends with something unwritten and no timer about to write it failed.
  private settled(): void {
    if (this.dirty && this.timer === undefined) this.retry.failed(this.finalRefusal);
    else if (!this.dirty) this.retry.saved();
    this.finalRefusal = false;
    this.report();
  }
}
