// What a save does after it failed: try again after a wait that doubles from one second up to
// half a minute, or at once when told the page is back or the services answer again; give up
// only when the backend keeps refusing (the moment is gone, or no longer ours to change).
// It also keeps since when a requested save has been waiting, for the quiet notice.

import { retryDelayMs } from '../moments/retryDelay.ts';

/** Refusals in a row, a couple of minutes with the waits, before a save stops trying. */
export const REFUSALS_BEFORE_GIVING_UP = 8;

/**
 * True when the backend answered and refused the call. A call that never got an answer (no
 * connection, a reset before the reply) carries no error code and is worth trying again.
 */
export function isRefusal(error: unknown): boolean {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' && code !== '';
}

export class SaveRetry {
  /** Retries set off since the last save the server took: the next one waits longer. */
  private waits = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private refusals = 0;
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

  /** The backend refused too often: nothing is retried until the next change. */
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
    if (!this.abandoned) return;
    this.abandoned = false;
    this.refusals = 0;
  }

  /** The server took a save. */
  saved(): void {
    this.waits = 0;
    this.refusals = 0;
    this.cancel();
    if (this.since === undefined) return;
    this.since = undefined;
    this.onChange();
  }

  /** A save ended with something still unsaved and nothing else about to send it. */
  failed(refused: boolean): void {
    if (this.stopped) return;
    this.refusals = refused ? this.refusals + 1 : 0;
    if (this.refusals >= REFUSALS_BEFORE_GIVING_UP) {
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
