// The current window. The page lives in the shell's one window, labelled "main".
//
// `plugin:window|set_min_size` takes `{label, value: {Logical: {width, height}}}`.
import { invoke } from './core.ts';
import type { LogicalSize } from './dpi.ts';

export const currentWindowLabel = 'main';

export function setMinSize(size: LogicalSize): Promise<void> {
  return invoke<void>('plugin:window|set_min_size', {
    label: currentWindowLabel,
    value: size.toArgument(),
  });
}
