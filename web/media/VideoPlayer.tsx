// One video of a moment inside a slide: the poster at once, the video element only once the
// slide has been the current one for a moment, then muted (or not) looping playback from the
// video service's HLS stream, with the web view's own HLS support or the HLS library.
import { useEffect, useEffectEvent, useRef, useState, type MouseEvent } from 'react';
import type { VideoItem } from '../backend/records.ts';
import { useSignedUrl } from './streamTokens.ts';
import { releaseVideoPreview, useVideoPreview } from './videoPreviews.ts';
import { loadHlsLibrary, playsHlsNatively } from './hlsLibrary.ts';
import { MuteIcon, PlayPauseBadge, type BadgeIcon } from './PlaybackGlyphs.tsx';
import { StatusOverlay } from './StatusOverlay.tsx';

/** How long a slide must be the current one before its video element is made. */
export const ACTIVATION_DELAY_MS = 250;

export interface VideoPlayerProps {
  item: VideoItem;
  /** This slide is the current one and nothing covers it. */
  active: boolean;
  muted: boolean;
  onToggleMute: () => void;
  fit?: 'cover' | 'contain';
  /** The picture's width over its height, once the poster or the stream tells it. */
  onAspect?: (ratio: number) => void;
}

// The web view may refuse to play (its autoplay policy with sound on): the poster then stays
// until the user clicks. An element without a source yet (the HLS library still on its way) is
// left alone: its first loaded data starts it. Asked to play before the library attached its
// media source, WebKitGTK's media-source pipeline now and then stalls for good after the
// library's first seek into the buffered range.
function playQuietly(video: HTMLVideoElement | null): void {
  if (!video?.currentSrc) return;
  video.play().catch(() => undefined);
}

export function VideoPlayer({
  item,
  active,
  muted,
  onToggleMute,
  fit = 'cover',
  onAspect,
}: VideoPlayerProps) {
  const ready = item.status === 'ready';
  const streamUrl = useSignedUrl(ready && item.hls_url ? item.hls_url : null) ?? null;
  const posterUrl = useSignedUrl(item.poster_url || null) ?? null;
  // The file the person picked, shown until the service's poster has been drawn.
  const localCopy = useVideoPreview(item.video_uid);
  const processing = !ready && item.status === 'processing';
  const failed = item.status === 'error';
  const playable = ready && streamUrl !== null;

  const videoRef = useRef<HTMLVideoElement>(null);
  const [mounted, setMounted] = useState(false);
  const [playing, setPlaying] = useState(false);
  // The stream address for which a frame has played: a fresh token shows the poster again.
  const [shownFor, setShownFor] = useState<string | null>(null);
  const [hovering, setHovering] = useState(false);
  // Activation done for the current address while active; read only by effects and events.
  const started = useRef(false);
  const shown = shownFor !== null && shownFor === streamUrl;

  const applyMuted = useEffectEvent((video: HTMLVideoElement) => {
    video.muted = muted;
  });

  useEffect(() => {
    if (videoRef.current) videoRef.current.muted = muted;
  }, [muted, mounted]);

  useEffect(() => {
    const video = videoRef.current;
    if (!mounted || !streamUrl || !video) return;
    applyMuted(video);
    if (playsHlsNatively(video)) {
      video.src = streamUrl;
      return () => {
        // Let go of the stream at once rather than when the element is collected.
        video.removeAttribute('src');
        video.load();
      };
    }
    let abandoned = false;
    let player: { destroy(): void } | undefined;
    loadHlsLibrary()
      .then((Hls) => {
        if (abandoned || !Hls.isSupported()) return;
        const hls = new Hls();
        player = hls;
        hls.loadSource(streamUrl);
        hls.attachMedia(video);
      })
      .catch(() => undefined);
    return () => {
      abandoned = true;
      player?.destroy();
    };
  }, [mounted, streamUrl]);

  useEffect(() => {
    started.current = false;
  }, [streamUrl]);

  useEffect(() => {
    if (active) return;
    started.current = false;
    videoRef.current?.pause();
  }, [active]);

  useEffect(() => {
    if (!active || !ready || !streamUrl || started.current) return;
    const timer = setTimeout(() => {
      started.current = true;
      setMounted(true);
      requestAnimationFrame(() => playQuietly(videoRef.current));
    }, ACTIVATION_DELAY_MS);
    return () => clearTimeout(timer);
  }, [active, ready, streamUrl]);

  const onClick = () => {
    if (!playable) return;
    if (!mounted) {
      started.current = true;
      setMounted(true);
      requestAnimationFrame(() => playQuietly(videoRef.current));
      return;
    }
    const video = videoRef.current;
    if (!video) return;
    if (video.paused) playQuietly(video);
    else video.pause();
  };

  const onMuteClick = (event: MouseEvent) => {
    event.stopPropagation();
    onToggleMute();
  };

  let badge: BadgeIcon | null = null;
  if (ready && !playing && shown) badge = 'play';
  else if (ready && playing && hovering) badge = 'pause';

  const fitClass = fit === 'contain' ? 'object-contain' : 'object-cover';
  return (
    <div
      className={`relative h-full w-full overflow-hidden ${ready ? 'cursor-pointer' : 'cursor-default'}`}
      data-video-player=""
      onClick={onClick}
      onPointerEnter={() => setHovering(true)}
      onPointerLeave={() => setHovering(false)}
    >
      {posterUrl ? (
        <img
          src={posterUrl}
          alt=""
          draggable={false}
          className={`absolute inset-0 h-full w-full ${fitClass}`}
          onLoad={(event) => {
            const { naturalWidth, naturalHeight } = event.currentTarget;
            if (naturalWidth > 0 && naturalHeight > 0) onAspect?.(naturalWidth / naturalHeight);
            releaseVideoPreview(item.video_uid);
          }}
        />
      ) : localCopy ? (
        <video
          src={localCopy}
          muted
          playsInline
          preload="metadata"
          className={`absolute inset-0 h-full w-full ${fitClass}`}
          data-local-preview=""
        />
      ) : (
        <div className="bg-window absolute inset-0" />
      )}
      {mounted && (
        <video
          ref={videoRef}
          muted
          loop
          playsInline
          preload="auto"
          className={`absolute inset-0 h-full w-full ${fitClass}`}
          style={{ opacity: shown ? 1 : 0 }}
          onPlaying={() => {
            setPlaying(true);
            setShownFor(streamUrl);
          }}
          onPause={() => setPlaying(false)}
          onLoadedMetadata={(event) => {
            const { videoWidth, videoHeight } = event.currentTarget;
            if (videoWidth > 0 && videoHeight > 0) onAspect?.(videoWidth / videoHeight);
          }}
          onLoadedData={(event) => {
            if (active && started.current && event.currentTarget.paused) {
              playQuietly(event.currentTarget);
            }
          }}
        />
      )}
      <PlayPauseBadge icon={badge} />
      {ready && (
        <button
          type="button"
          className="absolute right-3 bottom-3 z-[2] flex size-9 cursor-pointer items-center justify-center rounded-full bg-[rgba(0,0,0,.55)] text-white"
          aria-label={muted ? 'Unmute' : 'Mute'}
          onClick={onMuteClick}
        >
          <MuteIcon muted={muted} />
        </button>
      )}
      {processing && <StatusOverlay spinner label="Processing…" />}
      {failed && <StatusOverlay spinner={false} label="Couldn't process this video" />}
    </div>
  );
}
