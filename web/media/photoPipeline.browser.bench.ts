// The photo pipeline's cost on a 12-megapixel photo in Chromium: preparePhoto (decode,
// scale to 2048, JPEG 0.8), preparePhoto and then encodeBlurhash of its JPEG (two steps, each
// decoding), and preparePickedPhoto, which the upload runs for each photo (one decode for
// both).
// Run with: npx vitest bench --run --config vitest.browser.config.ts
// After the timings, the renderer's peak resident memory during the runs is printed.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, bench, describe } from 'vitest';
import { startBrowserHarness } from '../test-support/chromium';
import { makeJpeg } from '../test-support/images';

const fixtures = mkdtempSync(join(tmpdir(), 'keldrin-bench-'));
// Fractal noise compresses like a photo, unlike a flat gradient.
makeJpeg(fixtures, 'photo.jpg', ['-size', '4000x3000', 'plasma:fractal']);
const harness = await startBrowserHarness({
  fixtureDir: fixtures,
  warm: ['/media/photoPrepare.ts', '/media/blurhashEncoder.ts'],
});

// The renderers of this harness's browser, for their peak resident memory (VmHWM, reset
// before the runs): processes of type renderer descending from the browser on our profile.
function processes(): { pid: number; ppid: number; cmdline: string }[] {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .flatMap((pid) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
        return [{ pid: Number(pid), ppid, cmdline }];
      } catch {
        return [];
      }
    });
}
const all = processes();
const ours = new Set(
  all
    .filter((p) => p.cmdline.includes(harness.profile) && !p.cmdline.includes('--type='))
    .map((p) => p.pid),
);
for (let grew = true; grew;) {
  grew = false;
  for (const p of all) {
    if (!ours.has(p.pid) && ours.has(p.ppid)) {
      ours.add(p.pid);
      grew = true;
    }
  }
}
const renderers = all
  .filter((p) => ours.has(p.pid) && p.cmdline.includes('--type=renderer'))
  .map((p) => p.pid);
const peakKiB = (): number =>
  Math.max(
    ...renderers.map((pid) => {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      return Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0);
    }),
  );
const baseline = peakKiB();
for (const pid of renderers) writeFileSync(`/proc/${pid}/clear_refs`, '5');

await harness.page.evaluate(async (fixture) => {
  const blob = await (await fetch(fixture)).blob();
  (window as unknown as { picked: string }).picked = URL.createObjectURL(blob);
}, harness.fixtureUrl('photo.jpg'));

function runInPage(step: 'prepare' | 'both' | 'picked'): Promise<void> {
  return harness.page.evaluate(async (which) => {
    const { preparePhoto, encodeBlurhash, preparePickedPhoto } =
      await window.__load('/media/photoPrepare.ts');
    const picked = (window as unknown as { picked: string }).picked;
    if (which === 'picked') {
      await preparePickedPhoto(picked);
      return;
    }
    const prepared: string = await preparePhoto(picked);
    if (which === 'both') await encodeBlurhash(prepared);
    URL.revokeObjectURL(prepared);
  }, step);
}

describe('12-megapixel photo in Chromium', () => {
  bench('preparePhoto', () => runInPage('prepare'), { iterations: 5, warmupIterations: 1 });
  bench('preparePhoto + encodeBlurhash', () => runInPage('both'), {
    iterations: 5,
    warmupIterations: 1,
  });
  bench('preparePickedPhoto (as the upload runs it)', () => runInPage('picked'), {
    iterations: 5,
    warmupIterations: 1,
  });
});

afterAll(async () => {
  const peak = peakKiB();
  console.log(
    `${renderers.length} renderer(s); peak resident memory: ${(peak / 1024).toFixed(0)} MiB during the runs ` +
      `(${(baseline / 1024).toFixed(0)} MiB peak before them)`,
  );
  await harness.close();
  rmSync(fixtures, { recursive: true, force: true });
});
