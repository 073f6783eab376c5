// Time from asking for the context menu or a dialog to the first frame that shows it, in
// Chromium, measured in the page with performance marks: the end mark is taken just after the
// frame in which the element first exists has been painted. The page-side medians are printed.
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { startGallery, type Gallery } from './gallery/galleryHarness.ts';

let gallery: Gallery;
const samples: Record<string, number[]> = { menu: [], dialog: [] };

beforeAll(async () => {
  gallery = await startGallery();
  await gallery.open();
});

afterAll(async () => {
  const median = (values: number[]) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)] ?? NaN;
  };
  for (const [name, values] of Object.entries(samples)) {
    const last = values.slice(-20);
    console.log(
      `${name} open-to-first-frame: median ${median(last).toFixed(1)} ms over ${last.length}`,
    );
  }
  await gallery?.close();
});

async function firstFrame(kind: 'menu' | 'dialog'): Promise<number> {
  return gallery.page.evaluate(async (which) => {
    const selector = which === 'menu' ? '[role="menu"]' : '[role="alertdialog"]';
    performance.mark(`${which}-open`);
    // As a user opens it: a right-click, which React handles as a discrete event.
    if (which === 'menu')
      document
        .getElementById('quiet')!
        .dispatchEvent(
          new MouseEvent('contextmenu', { bubbles: true, clientX: 300, clientY: 300 }),
        );
    else
      void window.kit.showConfirm({
        title: 'Delete?',
        message: 'Gone.',
        confirmLabel: 'Delete',
        destructive: true,
      });
    await new Promise<void>((resolve) => {
      const frame = () => {
        if (!document.querySelector(selector)) return requestAnimationFrame(frame);
        // This frame paints the element; a task queued now runs after that paint.
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      };
      requestAnimationFrame(frame);
    });
    performance.mark(`${which}-frame`);
    const { duration } = performance.measure(which, `${which}-open`, `${which}-frame`);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await new Promise((resolve) => setTimeout(resolve, 50));
    return duration;
  }, kind);
}

describe('kit first frames', () => {
  bench(
    'context menu',
    async () => {
      samples.menu!.push(await firstFrame('menu'));
    },
    { iterations: 20, warmupIterations: 0, time: 0 },
  );
  bench(
    'dialog',
    async () => {
      samples.dialog!.push(await firstFrame('dialog'));
    },
    { iterations: 20, warmupIterations: 0, time: 0 },
  );
});
