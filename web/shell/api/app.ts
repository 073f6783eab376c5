// The application's identity. `plugin:app|version` answers the configured version text.
import { invoke } from './core.ts';

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}
