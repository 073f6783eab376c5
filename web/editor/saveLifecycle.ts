// What every saver of the editor does around its own save pass: one save at a time, a quiet
// spell before it, another try after a wait when a save ends with work unsaved, giving up only
// on a refusal the backend stands by, and telling its listeners of every change of status.
// The saver keeps its pass and its own notion of what is unsaved.
import { SaveRetry, refusalOf, type Refusal } from './saveRetry.ts';
import { SingleFlight } from './singleFlight.ts';

export interface SaveLifecycleHooks {
  /** One round of the saver's work; see `SingleFlight`. */
  pass: () => Promise<boolean>;
  /** Asks the saver for a save (its own, with whatever it does first). */
  save: () => Promise<void>;
  /** The server may not hold what the person has. */
  unsaved: () => boolean;
  /** What a failed save is logged under. */
  failure: string;
  /** The backend answered the save with a refusal: what was sent was not stored. */
  refused?: () => void;
}

export class SaveLifecycle {
  private timer: ReturnType<typeof setTimeout> | undefined;
  /** Why the last pass left work unsaved: the backend refused it for good. */
  private finalRefusal: Refusal | undefined;
  private readonly statusListeners = new Set<(edited?: boolean) => void>();
  // A failed save drops a requested re-run too; what is still unsaved then goes again by
  // itself, after the retry's wait.
  private readonly saves: SingleFlight;
  readonly retry: SaveRetry;

  constructor(private readonly hooks: SaveLifecycleHooks) {
    this.saves = new SingleFlight(
      hooks.pass,
      (error) => {
        console.error(hooks.failure, error);
        this.finalRefusal = refusalOf(error);
        if (this.finalRefusal) hooks.refused?.();
      },
      () => this.settled(),
    );
    this.retry = new SaveRetry(
      () => void hooks.save(),
      () => this.report(),
    );
  }

  get running(): boolean {
    return this.saves.running;
  }

  /** Starts a save, or asks the one running for one more pass; resolves when that one ends. */
  request(): Promise<void> {
    return this.saves.request();
  }

  /** The save now running, or a settled promise when none is. */
  idle(): Promise<void> {
    return this.saves.idle();
  }

  /** Hears every change of status; `edited` is true for a change of the person's work alone. */
  subscribeStatus(listener: (edited?: boolean) => void): () => void {
    this.statusListeners.add(listener);
    return () => {
      this.statusListeners.delete(listener);
    };
  }

  report(edited = false): void {
    for (const listener of [...this.statusListeners]) listener(edited);
  }

  /** The page is back or the services answer again: a waiting retry goes at once. */
  hurry(): void {
    this.retry.hurry();
  }

  /** Nothing more is saved or retried from here (the person signed out). */
  stop(): void {
    this.cancelTimer();
    this.retry.stop();
  }

  /** A save after a quiet spell of `delayMs`, in place of any already waiting. */
  schedule(delayMs: number): void {
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.hooks.save();
    }, delayMs);
  }

  cancelTimer(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  /** The page went to the background: save now rather than after the wait. */
  flush(): Promise<void> {
    this.cancelTimer();
    // A refusal that will not change is not sent again before the person changes the work.
    if (this.retry.refused) return this.saves.idle();
    return this.hooks.save();
  }

  /**
   * The editor closes: the wait is dropped and what is unsaved goes out at once, after any
   * save still running, and is tried again until it is saved.
   */
  close(): Promise<void> {
    this.cancelTimer();
    return this.hooks.unsaved() && !this.retry.refused ? this.hooks.save() : this.saves.idle();
  }

  // A save that ends with work unsaved and no timer about to send it again failed.
  private settled(): void {
    const unsaved = this.hooks.unsaved();
    if (unsaved && this.timer === undefined) this.retry.failed(this.finalRefusal);
    else if (!unsaved) this.retry.saved();
    this.finalRefusal = undefined;
    this.report();
  }
}
