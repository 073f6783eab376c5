// What a save does after it failed: try again after a wait that doubles from one second up to
// half a minute, or at once when told the page is back or the services answer again, for as
// long as it takes. Only a refusal that can never succeed (the moment is gone, or no longer
// the person's to change) stops it. It also keeps since when a requested save has been
// waiting, for the quiet notice.

import { retryDelayMs } from '../moments/retryDelay.ts';

interface Failure {
  code?: unknown;
  message?: unknown;
  /** The HTTP status of the reply, when one came. */
  status?: unknown;
}

/**
 * True when the backend answered that this save can never succeed: the moment has no row any
 * more or is not the person's to change. Anything else (no answer, a time-out, a server error,
 * an ended session that signing in again mends) is worth trying again.
 */
export function isFinalRefusal(error: unknown): boolean {
  const { code, message, status } = (error ?? {}) as Failure;
  if (status === 403 || status === 404) return true;
  // The row to write is not there (deleted, or no longer shown to this person).
  if (code === 'PGRST116') return true;
  return code === '42501' && typeof message === 'string' && message.startsWith('not_owner');
}

export class SaveRetry {
  /** Retries set off since the last save the server took: the next one waits longer. */
  private waits = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private since: number | undefined;
  private stopped = false;
  private abandoned = false;

  constructor(
    private readonly retry: () => void,
    private readonly onChange: () => void,
    private readonly now: () => number = Date.now,
  ) {}

  /** When the oldest save still waiting for the server was asked for. */
  get waitingSince(): number | undefined {
    return this.since;
  }

  /** The backend refused for good: nothing is retried until the next change. */
  get gaveUp(): boolean {
    return this.abandoned;
  }

  /** A save was asked for while something was unsaved. */
  asked(): void {
    if (this.since !== undefined) return;
    this.since = this.now();
    this.onChange();
  }

  /** A change was made: a save that gave up may try again. */
  changed(): void {
    this.abandoned = false;
  }

  /** The server took a save. */
  saved(): void {
    this.waits = 0;
    this.cancel();
    if (this.since === undefined) return;
    this.since = undefined;
    this.onChange();
  }

  /**
   * A save ended with something still unsaved and nothing else about to send it; `final` when
   * the backend refused it for good.
   */
  failed(final: boolean): void {
    if (this.stopped) return;
    if (final) {
      this.abandoned = true;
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
