// What a save does after it failed: try again after a wait that doubles from one second up to
// half a minute, or at once when told the page is back or the services answer again, for as
// long as it takes. Only a refusal that will not change stops it: the moment is gone or no
// longer the person's to change, or what they made is past a bound (then it goes again once
// they change it). It also keeps since when a requested save has been
// waiting, for the quiet notice.

import { retryDelayMs } from '../moments/retryDelay.ts';

interface Failure {
  code?: unknown;
  message?: unknown;
  /** The HTTP status of the reply, when one came. */
  status?: unknown;
}

/**
 * Why the backend will not take a save whatever the wait: `gone` when the moment has no row
 * any more or is no longer the person's to change (nothing of it is kept), `tooLarge` when
 * what the person made is past a bound of the backend (kept, and tried again once they
 * change it).
 */
export type Refusal = 'gone' | 'tooLarge';

/** What of a moment a bound refused: its story, its title or its media list. */
export type TooLarge = 'story' | 'title' | 'media';

// A bound refused the work: a body too large for the services or a proxy, a value too long
// for its column or past a check, a limit of the database.
const TOO_LARGE_CODES = new Set(['22001', '23514', '54000']);

/**
 * How the backend refused a save for good, or undefined when the failure says nothing about
 * the moment: no answer, a time-out, a server error, an ended session that signing in again
 * mends, and any answer that is not the backend's own about this moment (an unknown function
 * or parameter, the 404 of a route or a proxy, a body without the backend's error code) are
 * worth trying again.
 */
export function refusalOf(error: unknown): Refusal | undefined {
  const { code, message, status } = (error ?? {}) as Failure;
  if (status === 413) return 'tooLarge';
  // Only the backend's own errors carry a code; a proxy's page or a bare status does not.
  if (typeof code !== 'string' || code === '') return undefined;
  if (TOO_LARGE_CODES.has(code)) return 'tooLarge';
  // The row to write is not there (deleted, or no longer shown to this person).
  if (code === 'PGRST116') return 'gone';
  // Not the person's to change; a 401 is a session to renew, not a refusal.
  if (code === '42501') {
    const notOwner = typeof message === 'string' && message.startsWith('not_owner');
    if (notOwner || status === 403) return 'gone';
  }
  return undefined;
}

export class SaveRetry {
  /** Retries set off since the last save the server took: the next one waits longer. */
  private waits = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private since: number | undefined;
  private stopped = false;
  private refusal: Refusal | undefined;

  constructor(
    private readonly retry: () => void,
    private readonly onChange: () => void,
    private readonly now: () => number = Date.now,
  ) {}

  /** When the oldest save still waiting for the server was asked for. */
  get waitingSince(): number | undefined {
    return this.since;
  }

  /** The moment is gone or not the person's: nothing is retried until the next change. */
  get gaveUp(): boolean {
    return this.refusal === 'gone';
  }

  /** How the backend refused the last save for good, until the next change. */
  get refused(): Refusal | undefined {
    return this.refusal;
  }

  /** A save was asked for while something was unsaved. */
  asked(): void {
    if (this.since !== undefined) return;
    this.since = this.now();
    this.onChange();
  }

  /** A change was made: a save that gave up may try again. */
  changed(): void {
    this.refusal = undefined;
  }

  /** The server took a save. */
  saved(): void {
    this.waits = 0;
    this.refusal = undefined;
    this.cancel();
    if (this.since === undefined) return;
    this.since = undefined;
    this.onChange();
  }

  /**
   * A save ended with something still unsaved and nothing else about to send it; `refusal`
   * when the backend refused it for good.
   */
  failed(refusal?: Refusal): void {
    if (this.stopped) return;
    if (refusal) {
      this.refusal = refusal;
      this.cancel();
      this.since = undefined;
      this.onChange();
      return;
    }
    if (this.timer === undefined) {
      this.timer = setTimeout(() => {
        this.timer = undefined;
        this.retry();
      }, retryDelayMs(++this.waits));
    }
    this.onChange();
  }

  /** The page is back or the services answer: a waiting retry goes now. */
  hurry(): void {
    if (this.timer === undefined) return;
    this.cancel();
    this.retry();
  }

  /** Nothing more is tried (sign-out, or the page's work is put away). */
  stop(): void {
    this.stopped = true;
    this.cancel();
  }

  private cancel(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
