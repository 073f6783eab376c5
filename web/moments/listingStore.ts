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

/**
 * What the window draws around the cards: everything of the listing but the moments' own
 * fields. It is a new object only when one of these changes, so that typing in a moment, which
 * patches that moment alone, redraws its card and nothing else.
 */
export interface ListingView {
  /** The listed moments' ids in display order; null until the first listing answers. */
  ids: readonly string[] | null;
  people: MomentListing['people'];
  invites: MomentListing['invites'];
  listFailed: boolean;
  selectedId: string | null;
}

/** One listed moment at a time, for the views that draw a single moment. */
export interface MomentFeed {
  moment: (momentId: string) => Moment | undefined;
  subscribeMoment: (momentId: string, listener: () => void) => () => void;
}

function sameIds(a: readonly string[] | null, b: readonly string[] | null): boolean {
  if (a === b) return true;
  if (a === null || b === null || a.length !== b.length) return false;
  return a.every((id, at) => id === b[at]);
}

function viewOf(state: ListingState, before: ListingView | null): ListingView {
  const listing = state.listing;
  const ids = listing?.moments.map((moment) => moment.id) ?? null;
  const view: ListingView = {
    ids: before && sameIds(before.ids, ids) ? before.ids : ids,
    people: listing?.people ?? emptyListing.people,
    invites: listing?.invites ?? emptyListing.invites,
    listFailed: state.listFailed,
    selectedId: state.selectedId,
  };
  const unchanged =
    before !== null &&
    (Object.keys(view) as (keyof ListingView)[]).every((key) => view[key] === before[key]);
  return unchanged ? before : view;
}

function indexOf(listing: MomentListing | null): Map<string, Moment> {
  return new Map(listing?.moments.map((moment) => [moment.id, moment]));
}

export interface ListingStoreOptions {
  /** Called with each listing from the backend as it goes on screen (its playback tokens). */
  shown?: (listing: MomentListing) => void;
  now?: () => number;
  timers?: Timers;
}

export class ListingStore implements MomentFeed {
  // Actions that finish after a dialog or a request work on the newest listing, not the one
  // they saw when they started: it changes here, before anyone draws it.
  private current: ListingState = { listing: null, listFailed: false, selectedId: null };
  private readonly listeners = new Set<(state: ListingState) => void>();
  private currentView: ListingView;
  private byId: Map<string, Moment>;
  private readonly momentListeners = new Map<string, Set<() => void>>();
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
    this.currentView = viewOf(this.current, null);
    this.byId = indexOf(this.current.listing);
  }

  get state(): ListingState {
    return this.current;
  }

  get listing(): MomentListing | null {
    return this.current.listing;
  }

  /** The same object until something besides a moment's own fields changes. */
  get view(): ListingView {
    return this.currentView;
  }

  /** Bound, so that it can be handed to `useSyncExternalStore` as it is. */
  readonly subscribe = (listener: (state: ListingState) => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Bound; the listener hears of changes to that one moment only (its removal included). */
  readonly subscribeMoment = (momentId: string, listener: () => void): (() => void) => {
    let listeners = this.momentListeners.get(momentId);
    if (!listeners) {
      listeners = new Set();
      this.momentListeners.set(momentId, listeners);
    }
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
      if (listeners.size === 0) this.momentListeners.delete(momentId);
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

  /** The one way to change a listed moment's fields: its card, and only its card, follows. */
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

  readonly moment = (momentId: string): Moment | undefined => this.byId.get(momentId);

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
    const before = this.current.listing;
    this.current = { ...this.current, ...change };
    this.currentView = viewOf(this.current, this.currentView);
    const changed: (() => void)[] = [];
    if (this.current.listing !== before) {
      const was = this.byId;
      this.byId = indexOf(this.current.listing);
      for (const [momentId, listeners] of this.momentListeners) {
        if (was.get(momentId) !== this.byId.get(momentId)) changed.push(...listeners);
      }
    }
    const state = this.current;
    for (const listener of [...this.listeners]) listener(state);
    for (const listener of changed) listener();
  }
}
