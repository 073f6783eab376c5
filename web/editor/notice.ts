// The one short notice under the media area: each new text replaces the shown one and goes
// away 6 seconds after it was set; the same text again neither replaces nor prolongs it.
export const NOTICE_MS = 6000;

export class Notice {
  private text: string | undefined;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly onChange: (text: string | undefined) => void) {}

  get current(): string | undefined {
    return this.text;
  }

  set(text: string): void {
    if (text === this.text) return;
    this.cancel();
    this.text = text;
    this.onChange(text);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.text = undefined;
      this.onChange(undefined);
    }, NOTICE_MS);
  }

  /** Drops the notice and its pending clear without telling anyone (the editor is gone). */
  dispose(): void {
    this.cancel();
    this.text = undefined;
  }

  private cancel(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
