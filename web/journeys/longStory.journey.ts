// A long story typed key by key in the real program reaches the server whole. Every key keeps
// an author range of its own (stamped later than the one before), so 12,000 characters make
// saves of well over a megabyte, which the services take. Typing them through WebDriver takes
// minutes (13 on a busy machine), so it runs on its own: `make test-long-journeys`.
import { describe, expect, it } from 'vitest';
import { signIn } from '../test-support/services.ts';
import { card, cardWith, signInWithCode } from './steps.ts';
import { demo, productIn, seededServices } from './support.ts';

interface StoredRange {
  start: number;
  end: number;
}

// Checked here on its own rather than with the page's rule: the ranges follow one another
// from the first character to the last.
function tiles(text: string, ranges: readonly StoredRange[]): boolean {
  let at = 0;
  for (const range of ranges) {
    if (range.start !== at || range.end <= range.start) return false;
    at = range.end;
  }
  return at === text.length;
}

const sentence = 'The ferry came in late and we watched the lights of the harbour go out. ';
const typed = sentence
  .repeat(Math.ceil(12_000 / sentence.length))
  .slice(0, 12_000)
  .trimEnd();

describe.runIf(process.env.KELDRIN_LONG_JOURNEYS === '1')(
  'a long story typed key by key (program)',
  () => {
    const services = seededServices();
    const product = productIn('program');

    it('reaches the server whole, with an author range per key', { timeout: 900_000 }, async () => {
      const ava = await signIn(services, demo.ava.phone);
      const { data: moments } = await ava.client
        .from('moments')
        .select('id')
        .eq('user_id', ava.userId)
        .eq('title', 'NIGHT TRAIN');
      const momentId = (moments as { id: string }[])[0]!.id;
      const document = async () => {
        const { data } = await ava.client
          .from('moment_text_documents')
          .select('text, attribution_ranges')
          .eq('moment_id', momentId);
        return (data as { text: string; attribution_ranges: StoredRange[] }[])[0];
      };

      const driver = await product.open();
      await signInWithCode(driver, demo.ava.typed);
      await driver.waitFor(card, 'NIGHT TRAIN');
      await driver.click(await cardWith(driver, 'NIGHT TRAIN'));
      await driver.waitFor('[aria-label="Story"]');
      const started = performance.now();
      await driver.type('[aria-label="Story"]', typed);
      const typing = (performance.now() - started) / 1000;

      await expect
        .poll(async () => (await document())?.text, { timeout: 120_000, interval: 1000 })
        .toBe(typed);
      const saved = (await document())!;
      expect(tiles(saved.text, saved.attribution_ranges)).toBe(true);
      // Typed, not pasted: keys that the page took in one millisecond share a range, no more.
      expect(saved.attribution_ranges.length).toBeGreaterThan(typed.length / 2);
      console.log(
        `[long story] ${typed.length} characters typed in ${typing.toFixed(1)} s: ` +
          `${saved.attribution_ranges.length} ranges, ` +
          `${JSON.stringify(saved.attribution_ranges).length} bytes of them`,
      );
    });
  },
);
