// A page for the program's own web view that plays a video processed by keldrin-services: the
// native test embeds it in a build of the program, calls these steps one by one and looks at
// the window between them. Everything runs through the page's real data layer and player.
import { StrictMode, useState, useSyncExternalStore } from 'react';
import { createRoot } from 'react-dom/client';
import '../kit/theme.css';
import { BackendClient } from '../backend/client.ts';
import { appendMediaItem, createMoment, loadMoment, newMomentRow } from '../moments/moments.ts';
import type { VideoItem } from '../backend/records.ts';
import { applySession, sendOtp, verifyOtp } from '../session/signIn.ts';
import { fetchVideoStatus, uploadVideo } from '../media/videoUpload.ts';
import { backendUrl } from '../backend/settings.ts';
import { uploadPhoto } from '../media/photoUpload.ts';
import { HLS_TYPE } from '../media/hlsLibrary.ts';
import { MediaCarousel } from '../media/MediaCarousel.tsx';
import type { Slide } from '../media/slides.ts';
import { VideoPlayer } from '../media/VideoPlayer.tsx';

type Shown = { item: VideoItem; active: boolean } | { slides: Slide[] };

let latest: Shown | null = null;
const listeners = new Set<() => void>();
function setShown(next: Shown): void {
  latest = next;
  for (const listener of listeners) listener();
}
function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
// What the element did, gathered from its events since the last `show`.
const seen = { wrapped: 0, lastTime: 0, mountedAt: 0, firstFrameAt: 0, activeAt: 0 };

function Stage() {
  const shown = useSyncExternalStore(subscribe, () => latest);
  const [muted, setMuted] = useState(true);
  if (!shown) return null;
  if ('slides' in shown) {
    return (
      <div className="fixed inset-0 flex items-center justify-center bg-black">
        <div id="slide" className="w-[616px]">
          <MediaCarousel
            slides={shown.slides}
            index={0}
            onIndexChange={() => undefined}
            dropping={false}
            muted={muted}
            onToggleMute={() => setMuted((m) => !m)}
            onOpen={() => undefined}
            suspended={false}
          />
        </div>
      </div>
    );
  }
  return (
    <div className="fixed inset-0 flex items-center justify-center bg-black">
      <div
        id="slide"
        className="bg-obsidian relative aspect-[616/449] w-[616px] overflow-hidden rounded-[24px]"
      >
        <VideoPlayer
          item={shown.item}
          active={shown.active}
          muted={muted}
          onToggleMute={() => setMuted((m) => !m)}
        />
      </div>
    </div>
  );
}

function video(): HTMLVideoElement | null {
  return document.querySelector('#slide video');
}

// Follows the element from outside React, so the page's observations never change the player.
new MutationObserver(() => {
  const element = video();
  if (!element || element.dataset.watched) return;
  element.dataset.watched = '1';
  seen.mountedAt = performance.now();
  element.addEventListener('timeupdate', () => {
    if (element.currentTime + 0.05 < seen.lastTime) seen.wrapped += 1;
    seen.lastTime = element.currentTime;
  });
  const frame = () => {
    if (!seen.firstFrameAt) seen.firstFrameAt = performance.now();
  };
  // The player shows the element from its "playing" event on (WebKitGTK calls no video frame
  // callbacks for media-source playback here), so that is the first frame the user sees.
  element.addEventListener('playing', frame, { once: true });
}).observe(document.body, { childList: true, subtree: true });

// Whatever the content security policy refuses while the player works.
const violations: string[] = [];
document.addEventListener('securitypolicyviolation', (event) => {
  violations.push(`${event.effectiveDirective} ${event.blockedURI}`);
});

// Errors of the page, so a failing step can say what went wrong.
const errors: string[] = [];
window.addEventListener('error', (event) => errors.push(String(event.message)));
const logError = console.error.bind(console);
console.error = (...args: unknown[]) => {
  errors.push(args.map(String).join(' '));
  logError(...args);
};

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const steps = {
  /** Signs a new account in, uploads the clip and waits until the service made it ready. */
  async prepare(phone: string, code: string, clipBase64: string) {
    // The services may still be starting.
    for (let attempt = 0; ; attempt += 1) {
      const up = await fetch(`${backendUrl}/auth/v1/health`).then(
        (response) => response.ok,
        () => false,
      );
      if (up) break;
      if (attempt > 100) throw new Error('keldrin-services did not answer');
      await sleep(200);
    }
    await sendOtp(phone);
    const reply = await verifyOtp(phone, code);
    if (!reply.valid || !reply.session) throw new Error(`sign-in failed: ${JSON.stringify(reply)}`);
    await applySession(reply.session.access_token, reply.session.refresh_token);
    const userId = JSON.parse(atob(reply.session.access_token.split('.')[1]!)).sub as string;
    const moment = await createMoment(newMomentRow(userId));
    const bytes = Uint8Array.from(atob(clipBase64), (c) => c.charCodeAt(0));
    const clip = URL.createObjectURL(new Blob([bytes], { type: 'video/mp4' }));
    const { uid, bytes: size } = await uploadVideo(userId, clip, { momentId: moment.id });
    const processing: VideoItem = {
      type: 'video',
      video_uid: uid,
      hls_url: '',
      poster_url: '',
      duration: 0,
      status: 'processing',
      bytes: size,
      uploader_id: userId,
      taken_at: new Date().toISOString(),
    };
    await appendMediaItem(moment.id, processing);
    for (let attempt = 0; attempt < 120; attempt += 1) {
      const status = await fetchVideoStatus(uid);
      if (status?.status === 'ready' || status?.status === 'error') break;
      await sleep(500);
    }
    // Loading the moment fetches its playback tokens, as opening it does. The first load of a
    // moment this page created answers from the creation, without the media added since.
    await loadMoment(moment.id);
    const loaded = await loadMoment(moment.id);
    return loaded.media[0];
  },
  async show(item: VideoItem, active: boolean) {
    Object.assign(seen, { wrapped: 0, lastTime: 0, mountedAt: 0, firstFrameAt: 0 });
    seen.activeAt = active ? performance.now() : 0;
    setShown({ item, active });
    await sleep(50);
    return null;
  },
  async activate() {
    if (!latest || !('item' in latest)) throw new Error('no video shown');
    seen.activeAt = performance.now();
    setShown({ ...latest, active: true });
    return null;
  },
  /** Photos stored through the photo pipeline and the clip, alternating, as slides. */
  async makeSlides(video: VideoItem, pairs: number) {
    const session = (await BackendClient.auth.getSession()).data.session;
    if (!session) throw new Error('not signed in');
    const slides: Slide[] = [];
    for (let at = 0; at < pairs; at += 1) {
      const canvas = new OffscreenCanvas(2400, 1800);
      const context = canvas.getContext('2d')!;
      context.fillStyle = `hsl(${at * 36} 70% 50%)`;
      context.fillRect(0, 0, 2400, 1800);
      const file = URL.createObjectURL(await canvas.convertToBlob({ type: 'image/jpeg' }));
      const { url } = await uploadPhoto(session.user.id, file);
      slides.push({ key: `v${at}`, item: video }, { key: `p${at}`, item: { type: 'photo', url } });
    }
    return slides;
  },
  async showSlides(slides: Slide[]) {
    setShown({ slides });
    return null;
  },
  async clear() {
    latest = null;
    for (const listener of listeners) listener();
    return null;
  },
  async state() {
    const element = video();
    const slide = document.getElementById('slide');
    return {
      nativeHls: document.createElement('video').canPlayType(HLS_TYPE),
      mounted: element !== null,
      visible: element !== null && element.style.opacity === '1',
      source: element?.currentSrc ?? '',
      paused: element?.paused ?? true,
      muted: element?.muted ?? null,
      currentTime: element?.currentTime ?? 0,
      duration: element?.duration ?? 0,
      readyState: element?.readyState ?? 0,
      buffered: element
        ? Array.from({ length: element.buffered.length }, (_, at) => [
            element.buffered.start(at),
            element.buffered.end(at),
          ])
        : [],
      error: element?.error?.code ?? null,
      wrapped: seen.wrapped,
      violations,
      errors,
      text: slide?.innerText.trim() ?? '',
      poster: slide?.querySelector('img')?.getAttribute('src') ?? null,
      mountDelay: seen.mountedAt && seen.activeAt ? seen.mountedAt - seen.activeAt : null,
      firstFrameAfterMount:
        seen.firstFrameAt && seen.mountedAt ? seen.firstFrameAt - seen.mountedAt : null,
    };
  },
};

(window as unknown as { playerPage: typeof steps }).playerPage = steps;

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <Stage />
    </StrictMode>,
  );
}
