// The main window's first listing: it is asked for until it answers, since a window that
// never listed has nothing true to show. A failure is retried after a pause that doubles from
// one second up to thirty, and at once when the person comes back to the window.
import type { MomentListing } from './momentSource.ts';
import { retryDelayMs } from './retryDelay.ts';

export interface FirstListingEvents {
  listed: (listing: MomentListing) => void;
  /** A try failed; another follows after `retryInMs` unless `retryNow` comes first. */
  failed: (error: unknown, failures: number, retryInMs: number) => void;
}

export interface Timers {
  set: (run: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class FirstListing {
  private failures = 0;
  private trying = false;
  private waiting: unknown = null;
  private over = false;

  constructor(
    private readonly list: () => Promise<MomentListing>,
    private readonly events: FirstListingEvents,
    private readonly timers: Timers = realTimers,
  ) {}

  start(): void {
    void this.attempt();
  }

  /** Tries at once when a retry is waiting; nothing while a try runs or after the answer. */
  retryNow(): void {
    if (this.waiting === null) return;
    this.timers.clear(this.waiting);
    this.waiting = null;
    void this.attempt();
  }

  /** The window went away or lists from another source: no more tries, no more events. */
  stop(): void {
    this.over = true;
    if (this.waiting !== null) this.timers.clear(this.waiting);
    this.waiting = null;
  }

  private async attempt(): Promise<void> {
    if (this.over || this.trying) return;
    this.trying = true;
    let listing: MomentListing;
    try {
      listing = await this.list();
    } catch (error) {
      this.trying = false;
      if (this.over) return;
      this.failures += 1;
      const delay = retryDelayMs(this.failures);
      this.waiting = this.timers.set(() => {
        this.waiting = null;
        void this.attempt();
      }, delay);
      this.events.failed(error, this.failures, delay);
      return;
    }
    this.trying = false;
    if (this.over) return;
    this.over = true;
    this.events.listed(listing);
  }
}
