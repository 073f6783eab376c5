// The HLS player library, for web views that cannot play HLS themselves. It is fetched as its
// own script file the first time a player needs it, never with the page's first script.
import type Hls from 'hls.js';

export type HlsPlayerType = typeof Hls;

export const HLS_TYPE = 'application/vnd.apple.mpegurl';

let loading: Promise<HlsPlayerType> | undefined;

export function loadHlsLibrary(): Promise<HlsPlayerType> {
  loading ??= import('hls.js').then(
    (module) => module.default,
    (error: unknown) => {
      // Let a later player try again rather than remembering one failed fetch for good.
      loading = undefined;
      throw error;
    },
  );
  return loading;
}

/** Whether the element plays HLS itself (any non-empty answer counts). */
export function playsHlsNatively(video: HTMLVideoElement): boolean {
  return video.canPlayType(HLS_TYPE) !== '';
}
