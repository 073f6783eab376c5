// The moment views in Chromium against keldrin-services, measured in the page:
// - a sidebar of 500 moments: from the list's answer to the first painted frame of its cards,
//   and the frames of a scroll through the whole grid (how many took over 16.7 ms);
// - the story field of a 20,000-character story with 500 author ranges: from a key press to the
//   next painted frame, p50 and p95.
// Figures are printed, never asserted. Run: npx vitest bench -c vitest.browser.config.ts --run
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { uploadFixturePhoto } from '../test-support/viewsHost/benchData';
import { newMomentRow } from '../test-support/media';
import { startServices, uniquePhone, type RunningServices } from '../test-support/services';
import { startViewsHarness, type ViewsHarness } from '../test-support/viewsHost/viewsHarness';

const MOMENTS = 500;
const STORY_CHARS = 20_000;
const RANGES = 500;
const fixtures = mkdtempSync(join(tmpdir(), 'keldrin-views-bench-'));
let services: RunningServices;
let harness: ViewsHarness;
const report: string[] = [];

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))] ?? NaN;
};

beforeAll(async () => {
  services = await startServices();
  // Measured on the production build, as the program ships it.
  harness = await startViewsHarness(services, { production: true });
});

afterAll(async () => {
  console.log(report.join('\n'));
  await harness?.close();
  await services?.stop();
  rmSync(fixtures, { recursive: true, force: true });
});

describe('moment views', () => {
  bench(
    `sidebar of ${MOMENTS} moments`,
    async () => {
      const person = await harness.openAs(uniquePhone());
      const { client, userId } = person.user;
      const cover = await uploadFixturePhoto(client, userId, fixtures);
      // Half with a photo cover, half text cards with a story excerpt.
      const rows = Array.from({ length: MOMENTS }, (_, n) => ({
        ...newMomentRow(userId),
        title: `MOMENT ${n}`,
        is_public: n % 3 === 0,
        ...(n % 2 === 0
          ? { media: [{ type: 'photo', url: cover, bytes: 1000 }] }
          : {
              body: 'A line of the story.\n'.repeat(12),
              text_variant: ['sand', 'dark', 'white'][n % 3],
            }),
      }));
      for (let at = 0; at < rows.length; at += 100) {
        const { error } = await client.from('moments').insert(rows.slice(at, at + 100));
        if (error) throw new Error(JSON.stringify(error));
      }
      const firstPaint: number[] = [];
      const toCommit: number[] = [];
      for (let run = 0; run < 6; run += 1) {
        await person.page.evaluate(() => window.host.reload());
        await person.page.waitForFunction(() => window.host.marks.cardsPainted !== undefined);
        const { listAnswered, committed, cardsPainted } = await person.page.evaluate(
          () => window.host.marks,
        );
        if (run > 0) {
          firstPaint.push(cardsPainted! - listAnswered!);
          toCommit.push(committed! - listAnswered!);
        }
      }
      const frames = await person.page.evaluate(async () => {
        const grid = document.querySelector('aside .scroll-quiet')!;
        const intervals: number[] = [];
        await new Promise<void>((done) => {
          let last = performance.now();
          const step = (now: number) => {
            intervals.push(now - last);
            last = now;
            if (grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1) return done();
            grid.scrollTop += 120;
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        });
        return intervals.slice(1);
      });
      await person.shot('bench-sidebar-500');
      // Floor in the same page and run: 500 plain boxes of a card's size, drawn and painted.
      const floor = await person.page.evaluate(async () => {
        const times: number[] = [];
        for (let run = 0; run < 5; run += 1) {
          const start = performance.now();
          const box = document.createElement('div');
          box.style.cssText =
            'position:fixed;inset:0;overflow:auto;display:grid;grid-template-columns:176px 176px;gap:8px';
          for (let n = 0; n < 500; n += 1) {
            const card = document.createElement('div');
            card.style.cssText = 'height:234px;border-radius:16px;background:#BAB292';
            card.textContent = `MOMENT ${n}`;
            box.append(card);
          }
          document.body.append(box);
          await new Promise<void>((done) =>
            requestAnimationFrame(() => {
              const channel = new MessageChannel();
              channel.port1.onmessage = () => done();
              channel.port2.postMessage(null);
            }),
          );
          times.push(performance.now() - start);
          box.remove();
        }
        return times.sort((a, b) => a - b)[2]!;
      });
      report.push(
        `sidebar ${MOMENTS} moments: list answer → cards painted median ${percentile(firstPaint, 50).toFixed(1)} ms ` +
          `(answer → React commit ${percentile(toCommit, 50).toFixed(1)} ms; floor of 500 plain boxes ${floor.toFixed(1)} ms) ` +
          `(runs: ${firstPaint.map((v) => v.toFixed(0)).join(', ')}); scroll top→bottom ${frames.length} frames, ` +
          `${frames.filter((f) => f > 16.7).length} over 16.7 ms, p95 ${percentile(frames, 95).toFixed(1)} ms, ` +
          `max ${Math.max(...frames).toFixed(1)} ms`,
      );
      await person.context.close();
    },
    { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
  );

  bench(
    `keystroke in a ${STORY_CHARS}-character story with ${RANGES} ranges`,
    async () => {
      const person = await harness.openAs(uniquePhone());
      const { client, userId } = person.user;
      const { data, error } = await client
        .from('moments')
        .insert({ ...newMomentRow(userId), title: 'LONG STORY' })
        .select()
        .single();
      if (error) throw new Error(JSON.stringify(error));
      const momentId = (data as { id: string }).id;
      const text = 'The tide came in slowly over the flats. '
        .repeat(STORY_CHARS / 40)
        .slice(0, STORY_CHARS);
      const step = STORY_CHARS / RANGES;
      const other = '00000000-0000-4000-8000-000000000001';
      const ranges = Array.from({ length: RANGES }, (_, n) => ({
        start: n * step,
        end: (n + 1) * step,
        author_id: n % 2 ? other : userId,
        edited_at: new Date(Date.UTC(2026, 0, 1, 0, n)).toISOString(),
      }));
      const saved = await client.rpc('update_moment_document', {
        p_moment_id: momentId,
        p_new_text: text,
        p_new_ranges: ranges,
        p_base_version: 1,
      });
      if (saved.error || saved.data?.ok !== true) {
        throw new Error(JSON.stringify(saved.error ?? saved.data));
      }
      await person.page.evaluate(() => window.host.reload());
      await person.page.evaluate((id) => window.host.select(id), momentId);
      const storyField = person.page.getByLabel('Story', { exact: true });
      await person.page.waitForFunction(
        (n) =>
          (document.getElementById('moment-body') as HTMLTextAreaElement | null)?.value.length ===
          n,
        STORY_CHARS,
      );
      await storyField.click();
      await person.page.keyboard.press('Control+End');
      await person.page.evaluate(() => {
        const samples: number[] = [];
        (window as unknown as { keySamples: number[] }).keySamples = samples;
        document.getElementById('moment-body')!.addEventListener(
          'keydown',
          (event) => {
            const pressed = event.timeStamp;
            requestAnimationFrame(() => {
              const channel = new MessageChannel();
              channel.port1.onmessage = () => samples.push(performance.now() - pressed);
              channel.port2.postMessage(null);
            });
          },
          { capture: true },
        );
      });
      for (const key of 'and the gulls went quiet as the boats came home'.split('')) {
        await person.page.keyboard.press(key === ' ' ? 'Space' : key);
        await person.page.waitForTimeout(30);
      }
      const samples = await person.page.evaluate(
        () => (window as unknown as { keySamples: number[] }).keySamples,
      );
      report.push(
        `story of ${STORY_CHARS} characters, ${RANGES} ranges: key → next frame p50 ` +
          `${percentile(samples, 50).toFixed(1)} ms, p95 ${percentile(samples, 95).toFixed(1)} ms over ${samples.length} keys`,
      );
      await person.context.close();
    },
    { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
  );
});
