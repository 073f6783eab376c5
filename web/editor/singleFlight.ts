// One save at a time: a request while a save runs only asks it for one more pass once it is
// done, and joins it.
export class SingleFlight {
  private rerun = false;
  private current: Promise<void> | undefined;

  /**
   * `pass` does one round of work and answers whether the save may go on with another round
   * when one was asked for meanwhile; what it throws ends the save, dropping any such request.
   */
  constructor(
    private readonly pass: () => Promise<boolean>,
    private readonly onError: (error: unknown) => void,
    /** Told each time a save has ended and no other runs, whatever its outcome. */
    private readonly onSettled: () => void = () => undefined,
  ) {}

  get running(): boolean {
    return this.current !== undefined;
  }

  /** Resolves when the save this request started or joined has ended. */
  request(): Promise<void> {
    if (this.current) {
      this.rerun = true;
      return this.current;
    }
    const run = this.loop().finally(() => {
      if (this.current !== run) return;
      this.current = undefined;
      this.onSettled();
    });
    this.current = run;
    return run;
  }

  /** The save now running, or a settled promise when none is. */
  idle(): Promise<void> {
    return this.current ?? Promise.resolve();
  }

  private async loop(): Promise<void> {
    try {
      do {
        this.rerun = false;
        if (!(await this.pass())) return;
      } while (this.rerun);
    } catch (error) {
      this.onError(error);
    }
  }
}
