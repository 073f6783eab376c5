// A picked video's length from its metadata alone, read by a video element that is never
// attached to the page.

/** Seconds, or undefined when the file gives no finite length. */
export function readVideoDuration(url: string): Promise<number | undefined> {
  return new Promise((resolve) => {
    const video = document.createElement('video');
    const finish = (seconds: number | undefined) => {
      video.onloadedmetadata = null;
      video.onerror = null;
      // Dropping the source releases what the element holds of the file.
      video.removeAttribute('src');
      video.load();
      resolve(seconds);
    };
    video.preload = 'metadata';
    video.muted = true;
    video.onloadedmetadata = () =>
      finish(Number.isFinite(video.duration) ? video.duration : undefined);
    video.onerror = () => finish(undefined);
    video.src = url;
  });
}
