// A story stored by another client or an older build whose author ranges do not tile its text
// (here: only its first word has an author) opens repaired, and the next edit is saved, with
// ranges that tile the saved text.
import { describe, expect, it } from 'vitest';
import { signIn } from '../test-support/services.ts';
import { card, cardWith, signInWithCode } from './steps.ts';
import { demo, productIn, seededServices } from './support.ts';

interface StoredRange {
  start: number;
  end: number;
  author_id: string;
}

// Checked here on its own rather than with the page's rule, so the page cannot pass by agreeing
// with itself: the ranges follow one another from the first character to the last.
function tiles(text: string, ranges: readonly StoredRange[]): boolean {
  let at = 0;
  for (const range of ranges) {
    if (range.start !== at || range.end <= range.start) return false;
    at = range.end;
  }
  return at === text.length;
}

const stored = 'Stored by an older build.';
const edited = 'Stored by an older build. Edited here.';

describe('a stored story whose ranges do not tile it (chromium)', () => {
  const services = seededServices();
  const product = productIn('chromium');

  it('opens repaired and saves the next edit', async () => {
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
        .select('text, attribution_ranges, version')
        .eq('moment_id', momentId);
      return (data as { text: string; attribution_ranges: StoredRange[]; version: number }[])[0];
    };
    const before = await document();
    const { error } = await ava.client.rpc('update_moment_document', {
      p_moment_id: momentId,
      p_new_text: stored,
      p_new_ranges: [
        { start: 0, end: 6, author_id: ava.userId, edited_at: '2026-01-01T00:00:00Z' },
      ],
      p_base_version: before?.version ?? 1,
    });
    expect(error).toBeNull();

    const driver = await product.open();
    await signInWithCode(driver, demo.ava.typed);
    await driver.waitFor(card, 'NIGHT TRAIN');
    await driver.click(await cardWith(driver, 'NIGHT TRAIN'));
    await driver.waitFor('[aria-label="Story"]');
    await driver.type('[aria-label="Story"]', edited);
    await expect.poll(async () => (await document())?.text).toBe(edited);
    const saved = (await document())!;
    expect(tiles(saved.text, saved.attribution_ranges)).toBe(true);
  });
});
