// Typed view of the build settings that the web build puts in place (one settings file for the
// native and the web build).

export type PageSettings = typeof __KELDRIN_SETTINGS__;

export const settings: PageSettings = __KELDRIN_SETTINGS__;

/** The backend project's address, without a trailing slash. */
export const backendUrl = settings.backend.url.replace(/\/+$/, '');
/** The backend's public client key (also the bearer token of the sign-in requests). */
export const anonKey = settings.backend.anonKey;
/** Base address of the backend's server functions. */
export const functionsBaseUrl = `${backendUrl}/functions/v1`;
/** The analytics project key; empty in a build that sends no usage event. */
export const analyticsKey = settings.analytics.key;
/** Where the usage event is posted. */
export const analyticsCaptureUrl = `${settings.analytics.ingestHost.replace(/\/+$/, '')}/capture/`;

/**
 * The key under which the backend client keeps its session: "sb-", the first label of the
 * project's host name, "-auth-token". Inside the shell it names the one keychain item, so every
 * build for the same project finds the session an earlier build stored.
 */
export function sessionKeyFor(projectUrl: string): string {
  const label = new URL(projectUrl).hostname.split('.')[0] ?? '';
  return `sb-${label}-auth-token`;
}

export const sessionKey = sessionKeyFor(backendUrl);
