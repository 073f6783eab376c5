// The page's one playback-token cache, filled from the backend's `stream-sign` function, and
// the accessors the views use to show video-service addresses with their tokens.
import { useSyncExternalStore } from 'react';
import { invokeFunction } from '../backend/calls.ts';
import { settings } from '../backend/settings.ts';
import { PREFETCH_LIMIT_MS, StreamTokenCache, type MomentVideos } from './streamTokenCache.ts';

/**
 * The video service's domain as addresses carry it: the setting is the content security
 * policy's source for the service, so a scheme and a subdomain wildcard are dropped.
 */
export function videoDomainOf(source: string): string {
  return source.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/^\*\./, '');
}

export const streamTokenCache = new StreamTokenCache(
  (momentIds) => invokeFunction('stream-sign', { body: { moment_ids: momentIds } }),
  videoDomainOf(settings.video.domainSource),
);

export function ensureStreamTokens(moments: readonly MomentVideos[]): Promise<void> {
  return streamTokenCache.ensure(moments);
}

export function prefetchStreamTokens(
  moments: readonly MomentVideos[],
  limitMs = PREFETCH_LIMIT_MS,
): Promise<void> {
  return streamTokenCache.prefetch(moments, limitMs);
}

export function signStreamUrl(url: string): string;
export function signStreamUrl(url: string | null | undefined): string | null | undefined;
export function signStreamUrl(url: string | null | undefined): string | null | undefined {
  return streamTokenCache.sign(url);
}

/** `signStreamUrl`, but null for a video-service address that has no usable token yet. */
export function signedStreamUrlOrNull(url: string | null | undefined): string | null | undefined {
  return streamTokenCache.signedOrNull(url);
}

/**
 * A value worked out from the playback tokens (an address, a flag), worked out again when
 * tokens arrive, expire or are cleared; the caller redraws only when the value changes.
 */
export function useStreamTokenValue<T extends string | number | boolean | null | undefined>(
  read: () => T,
): T {
  return useSyncExternalStore(streamTokenCache.subscribe, read);
}

/** Forgets every token (sign-out); requests in flight still fill the cache when they answer. */
export function clearStreamTokens(): void {
  streamTokenCache.clear();
}

/**
 * The address with its playback token, drawn again whenever tokens arrive, expire or are
 * cleared; null for a video-service address while it has no usable token, so that no view asks
 * the service for an address it refuses.
 */
export function useSignedUrl(url: string | null | undefined): string | null | undefined {
  useSyncExternalStore(streamTokenCache.subscribe, streamTokenCache.getVersion);
  return streamTokenCache.signedOrNull(url);
}
