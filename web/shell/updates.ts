// Background updates: a check at start and every six hours; a found update is downloaded and
// installed quietly and runs at the next launch.
import { isShell } from './bridge.ts';

export const updateCheckPeriodMs = 6 * 60 * 60 * 1000;

// Set once a check has found an update, so no second download starts while one runs or after
// one has been installed in this run; any failure clears it for the next scheduled check.
let updateFound = false;

export async function checkForUpdates(): Promise<void> {
  if (updateFound) return;
  try {
    const { check } = await import('./api/updater.ts');
    const update = await check();
    if (!update) return;
    updateFound = true;
    await update.downloadAndInstall();
    console.info(`[updates] ${update.version} installed; runs next launch`);
  } catch (error) {
    console.warn('[updates] check failed:', error);
    updateFound = false;
  }
}

/** Starts the checks inside the shell; gives the function that stops them. */
export function startUpdateSchedule(): () => void {
  if (!isShell()) return () => undefined;
  void checkForUpdates();
  const timer = setInterval(() => void checkForUpdates(), updateCheckPeriodMs);
  return () => clearInterval(timer);
}
