// An owner's moment left with nothing in it (no title, no story, no media and no upload in
// progress) is deleted when its editor closes, if the server, judging in one step what the
// moment holds then, agrees. The decision waits one turn after teardown so
// that an editor set up again at once (as React does with a live editor's effects) is spared.
export interface EmptyDiscardOptions {
  momentId: string;
  isOwner: boolean;
}

export interface DiscardActions {
  /** Deletes the moment if it is still empty at the server; answers whether it did. */
  discardEmpty: (momentId: string) => Promise<boolean>;
  onDiscarded: (momentId: string) => void;
  /** The server found something in it (put there elsewhere): it stays. */
  onKept?: (momentId: string) => void;
  /** Resolves once the editor's closing writes have ended, so the server judges what they left. */
  settled?: () => Promise<unknown>;
}

// Unicode white space, which is wider than what String.prototype.trim removes.
const edgeSpace = /^\p{White_Space}+|\p{White_Space}+$/gu;

export function isMomentEmpty(title: string, story: string, slideCount: number): boolean {
  return (
    title.replace(edgeSpace, '') === '' && story.replace(edgeSpace, '') === '' && slideCount === 0
  );
}

export class EmptyMomentDiscard {
  private empty = false;
  private live = false;

  constructor(private readonly options: EmptyDiscardOptions) {}

  /** The latest emptiness of the editor's state, remembered for the teardown. */
  setEmpty(empty: boolean): void {
    this.empty = empty;
  }

  setUp(): void {
    this.live = true;
  }

  /** Resolves once the decision has been taken and any delete has finished. */
  tearDown({ discardEmpty, onDiscarded, onKept, settled }: DiscardActions): Promise<void> {
    this.live = false;
    return new Promise((resolve) => {
      setTimeout(() => {
        if (this.live || !this.options.isOwner || !this.empty) {
          resolve();
          return;
        }
        const { momentId } = this.options;
        // Emptiness here only asks: the server decides, on what it holds once the closing
        // writes are in, whether anything (from here or another device) is left.
        (settled?.() ?? Promise.resolve())
          .catch(() => undefined)
          .then(() => discardEmpty(momentId))
          .then(
            (deleted) => (deleted ? onDiscarded(momentId) : onKept?.(momentId)),
            (error: unknown) => console.warn('[MomentPane] discarding empty moment failed:', error),
          )
          .finally(resolve);
      }, 0);
    });
  }
}
