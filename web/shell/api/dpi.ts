// Sizes in logical (device-independent) pixels, as the shell's window commands take them.

export class LogicalSize {
  readonly type = 'Logical';
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}

  /** The wire form of a size argument. */
  toArgument(): { Logical: { width: number; height: number } } {
    return { Logical: { width: this.width, height: this.height } };
  }
}
