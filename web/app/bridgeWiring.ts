// What the page root starts in the native shell (each part does nothing in a plain browser):
// the update schedule, the policy-violation reports and Sign Out from the application menu.
import { clearStreamTokens } from '../media/streamTokens.ts';
import { onSessionChange, signOutLocally } from '../session/session.ts';
import { listenForMenuSignOut } from '../shell/menuSignOut.ts';
import { startUpdateSchedule } from '../shell/updates.ts';
import { reportPolicyViolations } from '../shell/violations.ts';
import { workLetGo } from './signOut.ts';

let signingOut: Promise<void> | undefined;

/**
 * Signs out on this device once the person's unsaved work is saved or they chose to discard
 * it, then forgets the playback tokens of the user who left. A second Sign Out while the first
 * waits joins it.
 */
export function signOutFromMenu(): Promise<void> {
  signingOut ??= signOut().finally(() => {
    signingOut = undefined;
  });
  return signingOut;
}

async function signOut(): Promise<void> {
  // Loaded with the editor, which the work belongs to; there is none before it was loaded.
  const { currentUnsavedWork } = await import('../editor/pageUnsavedWork.ts');
  // Signed out meanwhile by the services: the question goes, and so does this Sign Out.
  let stopWatching = () => undefined as void;
  const ended = new Promise<void>((end) => {
    stopWatching = onSessionChange((session) => {
      if (!session) end();
    });
  });
  try {
    if (!(await workLetGo(currentUnsavedWork(), undefined, ended))) return;
  } finally {
    stopWatching();
  }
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
