// What the page root starts in the native shell (each part does nothing in a plain browser):
// the update schedule, the policy-violation reports and Sign Out from the application menu.
import { clearStreamTokens } from '../media/streamTokens.ts';
import { signOutLocally } from '../session/session.ts';
import { listenForMenuSignOut } from '../shell/menuSignOut.ts';
import { startUpdateSchedule } from '../shell/updates.ts';
import { reportPolicyViolations } from '../shell/violations.ts';

/** Signs out on this device, then forgets the playback tokens of the user who left. */
export async function signOutFromMenu(): Promise<void> {
  try {
    await signOutLocally();
  } finally {
    clearStreamTokens();
  }
}

/** Starts the bridge's effects; gives the function that stops the schedule and the listener. */
export function startBridge(): () => void {
  const stopUpdates = startUpdateSchedule();
  reportPolicyViolations();
  const stopSignOut = listenForMenuSignOut(() => void signOutFromMenu());
  return () => {
    stopUpdates();
    stopSignOut();
  };
}
