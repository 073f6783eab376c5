// The one usage event, "mac_app_opened", sent once per change of the signed-in user in a run.
import type { UsageEventBody } from './contract.ts';
import { analyticsCaptureUrl, analyticsKey } from './settings.ts';
import { isShell } from '../shell/bridge.ts';

// Remembered before anything is sent, so a failed request is not repeated for the same user.
let lastReportedUser: string | undefined;

export async function pingAppOpened(userId: string): Promise<void> {
  if (!analyticsKey || !isShell() || userId === lastReportedUser) return;
  lastReportedUser = userId;
  try {
    const { getVersion } = await import('../shell/api/app.ts');
    const body: UsageEventBody = {
      api_key: analyticsKey,
      event: 'mac_app_opened',
      distinct_id: userId,
      properties: { platform: 'mac', app_version: await getVersion() },
    };
    await fetch(analyticsCaptureUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
  } catch {
    // Usage reporting never bothers the user and is not retried.
  }
}
