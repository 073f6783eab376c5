// The main window's listing and selection, without React: the first listing that is tried
// until it answers, the changes the window makes before the backend confirms them, and the
// refresh when the window comes back, whose answer is dropped when anything changed meanwhile.
import {
  momentMedia,
  mergeMediaItem,
  type CollaboratorRow,
  type MediaItem,
  type Moment,
  type PendingInvite,
} from '../backend/records.ts';
import { FirstListing, type Timers } from './firstListing.ts';
import { prefetchListingTokens, type MomentListing, type MomentSource } from './momentSource.ts';

/** A focus refresh lists again at most this often. */
export const REFRESH_INTERVAL_MS = 5000;

export const emptyListing: MomentListing = { moments: [], people: {}, invites: {} };

/** The first moment in list order that is not an invitation awaiting an answer. */
export function firstSelectableId(listing: MomentListing): string | null {
  return listing.moments.find((moment) => !(moment.id in listing.invites))?.id ?? null;
}

/** After a new list: the selection stays if its moment is still an ordinary card. */
export function selectionAfterList(current: string | null, listing: MomentListing): string | null {
  if (
    current !== null &&
    !(current in listing.invites) &&
    listing.moments.some((moment) => moment.id === current)
  ) {
    return current;
  }
  return firstSelectableId(listing);
}

/**
 * The selection after the selected card at `index` of `before` left: the next ordinary card
 * from that place on, else the nearest one before it, else none.
 */
export function selectionAfterRemoval(before: MomentListing, index: number): string | null {
  const rest: Moment[] = before.moments.filter((_, at) => at !== index);
  const ordinary = (moment: Moment) => !(moment.id in before.invites);
  const after = rest.slice(index).find(ordinary);
  if (after) return after.id;
  return rest.slice(0, index).reverse().find(ordinary)?.id ?? null;
}

export interface ListingState {
  /** Null until the first listing answers. */
  listing: MomentListing | null;
  /** The first listing failed and is being tried again; no listing is shown yet. */
  listFailed: boolean;
  selectedId: string | null;
}

export interface ListingStoreOptions {
  /** Called with each listing from the backend as it goes on screen (its playback tokens). */
  shown?: (listing: MomentListing) => void;
  now?: () => number;
  timers?: Timers;
}

export class ListingStore {
  // Actions that finish after a dialog or a request work on the newest listing, not the one
  // they saw when they started: it changes here, before anyone draws it.
  private current: ListingState = { listing: null, listFailed: false, selectedId: null };
  private readonly listeners = new Set<(state: ListingState) => void>();
  private first: FirstListing | null = null;
  private readonly timers: Timers | undefined;
  private readonly shown: (listing: MomentListing) => void;
  private readonly now: () => number;
  private refreshing = false;
  private lastRefresh = 0;

  // A listing that had answered before the store was made, not yet passed to `shown`.
  private unshown: MomentListing | null = null;

  constructor(
    private readonly source: Pick<MomentSource, 'list' | 'takeAnswered'>,
    options: ListingStoreOptions = {},
  ) {
    this.shown = options.shown ?? ((listing) => void prefetchListingTokens(listing));
    this.now = options.now ?? (() => Date.now());
    this.timers = options.timers;
    const answered = source.takeAnswered?.();
    if (answered) {
      this.unshown = answered;
      this.current = {
        listing: answered,
        listFailed: false,
        selectedId: firstSelectableId(answered),
      };
    }
  }

  get state(): ListingState {
    return this.current;
  }

  get listing(): MomentListing | null {
    return this.current.listing;
  }

  /** Bound, so that it can be handed to `useSyncExternalStore` as it is. */
  readonly subscribe = (listener: (state: ListingState) => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /**
   * Starts the first listing, unless a listing is already there; again after `stop` (a view
   * mounted twice lists twice when the first mount had no answer).
   */
  start(): void {
    this.first?.stop();
    // The first focus refresh comes no sooner than the interval after the window appeared.
    this.lastRefresh = this.now();
    if (this.current.listing !== null) {
      if (this.unshown) this.shown(this.unshown);
      this.unshown = null;
      return;
    }
    // A failed first list is not an empty list: it is tried again until it answers, and the
    // window says meanwhile that it could not load the moments.
    const first = new FirstListing(
      () => this.source.list(),
      {
        listed: (answer) => {
          this.shown(answer);
          this.set({
            listing: answer,
            listFailed: false,
            selectedId: this.current.selectedId ?? firstSelectableId(answer),
          });
        },
        failed: (error) => {
          console.error('[MainWindow] list failed:', error);
          this.set({ listFailed: true });
        },
      },
      this.timers,
    );
    this.first = first;
    first.start();
  }

  /** The window went away: no more tries of the first listing, no more events from it. */
  stop(): void {
    this.first?.stop();
    this.first = null;
  }

  select(momentId: string | null): void {
    if (momentId !== this.current.selectedId) this.set({ selectedId: momentId });
  }

  /** Lists again; a failure keeps the listing that is shown. */
  async reload(): Promise<void> {
    try {
      this.applyList(await this.source.list());
    } catch (error) {
      console.error('[MainWindow] reload failed:', error);
    }
  }

  /**
   * The window came back: the first listing, if it has not answered, is tried at once; a shown
   * listing is read again at most every REFRESH_INTERVAL_MS.
   */
  async refresh(): Promise<void> {
    const seen = this.current.listing;
    if (seen === null) this.first?.retryNow();
    if (seen === null || this.refreshing) return;
    const now = this.now();
    if (now - this.lastRefresh < REFRESH_INTERVAL_MS) return;
    this.refreshing = true;
    this.lastRefresh = now;
    try {
      const answer = await this.source.list();
      // Anything that changed the list meanwhile is newer than this answer.
      if (this.current.listing === seen) this.applyList(answer);
    } catch (error) {
      console.warn('[MainWindow] refresh on focus failed:', error);
    } finally {
      this.refreshing = false;
    }
  }

  /** A new moment goes first; `fromBackend` when its playback tokens are still needed. */
  add(moment: Moment, fromBackend = false): void {
    const now = this.current.listing;
    if (!now) return;
    const listing = { ...now, moments: [moment, ...now.moments] };
    if (fromBackend) this.shown(listing);
    this.set({ listing });
  }

  patch(momentId: string, fields: Partial<Moment>): void {
    this.mapMoments((moment) => (moment.id === momentId ? { ...moment, ...fields } : moment));
  }

  /** A finished upload joins its moment's media. */
  mergeMedia(momentId: string, item: MediaItem): void {
    const now = this.current.listing;
    const moment = now?.moments.find((listed) => listed.id === momentId);
    if (!now || !moment) return;
    const listing = {
      ...now,
      moments: now.moments.map((listed) =>
        listed === moment
          ? { ...listed, media: mergeMediaItem(momentMedia(listed), item) }
          : listed,
      ),
    };
    this.shown(listing);
    this.set({ listing });
  }

  setPeople(momentId: string, people: CollaboratorRow[]): void {
    const now = this.current.listing;
    if (!now) return;
    this.set({ listing: { ...now, people: { ...now.people, [momentId]: people } } });
  }

  /** The card leaves; when it was selected, the selection moves to a neighbour. */
  remove(momentId: string): void {
    const before = this.current.listing;
    if (!before) return;
    const index = before.moments.findIndex((moment) => moment.id === momentId);
    if (index < 0) return;
    const selected = this.current.selectedId;
    this.set({
      listing: { ...before, moments: before.moments.filter((_, at) => at !== index) },
      selectedId: selected === momentId ? selectionAfterRemoval(before, index) : selected,
    });
  }

  /** A moment discarded by the sheet leaves the list; the selection is the sheet's business. */
  drop(momentId: string): void {
    const now = this.current.listing;
    if (!now) return;
    this.set({ listing: { ...now, moments: now.moments.filter((m) => m.id !== momentId) } });
  }

  moment(momentId: string): Moment | undefined {
    return this.current.listing?.moments.find((listed) => listed.id === momentId);
  }

  invite(momentId: string): PendingInvite | undefined {
    return this.current.listing?.invites[momentId];
  }

  private applyList(answer: MomentListing): void {
    this.shown(answer);
    this.set({ listing: answer, selectedId: selectionAfterList(this.current.selectedId, answer) });
  }

  private mapMoments(change: (moment: Moment) => Moment): void {
    const now = this.current.listing;
    if (!now) return;
    this.set({ listing: { ...now, moments: now.moments.map(change) } });
  }

  private set(change: Partial<ListingState>): void {
    this.current = { ...this.current, ...change };
    const state = this.current;
    for (const listener of [...this.listeners]) listener(state);
  }
}
