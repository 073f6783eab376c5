// The one settings file of the build and the tests (the native build reads the same file), and
// the part of it a page may be given.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

/** The settings file; another can be named through KELDRIN_SETTINGS_FILE. */
export function settingsFile(): string {
  return (
    process.env.KELDRIN_SETTINGS_FILE ??
    resolve(import.meta.dirname, '../../config/settings/local.json')
  );
}

/**
 * Everything but the services' own section (their token signing secret among it): whatever a
 * page is given ends up in its bundle. `backendUrl` points the page at services started
 * elsewhere than the file says.
 */
export function readPageSettings(backendUrl?: string): Record<string, unknown> {
  const all = JSON.parse(readFileSync(settingsFile(), 'utf8')) as Record<string, unknown>;
  const page = Object.fromEntries(Object.entries(all).filter(([name]) => name !== 'services'));
  if (backendUrl !== undefined) page.backend = { ...(page.backend as object), url: backendUrl };
  return page;
}
