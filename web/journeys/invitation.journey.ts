// An invitation from another demo person, made through the client library, is accepted from
// its card in the real program and in Chromium.
import { describe, expect, it } from 'vitest';
import { signIn } from '../test-support/services.ts';
import { card, cardWith, sidebarCards, signInWithCode } from './steps.ts';
import { demo, driverKinds, productIn, screenshotPath, seededServices } from './support.ts';

describe.each(driverKinds)('an invitation (%s)', (kind) => {
  const services = seededServices();
  const product = productIn(kind);

  it('is accepted from its card and becomes an ordinary card', async () => {
    const ben = await signIn(services, demo.ben.phone);
    const { data: swim } = await ben.client
      .from('moments')
      .select('id')
      .eq('user_id', ben.userId)
      .eq('title', 'FIRST SWIM')
      .single();
    const invited = await ben.client.rpc('invite_collaborator', {
      p_moment_id: swim!.id,
      p_phone: demo.ava.phone,
    });
    expect(invited.error).toBeNull();

    const driver = await product.open();
    await signInWithCode(driver, demo.ava.typed);
    const before = await sidebarCards(driver);
    expect(before.find((c) => c.title === 'FIRST SWIM')).toEqual({
      title: 'FIRST SWIM',
      invitation: true,
    });
    await driver.screenshot(screenshotPath(`${kind}-invitation`));

    await driver.click(`${await cardWith(driver, 'FIRST SWIM')} [role="button"]`, 'Accept');
    await expect
      .poll(async () => (await sidebarCards(driver)).find((c) => c.title === 'FIRST SWIM'))
      .toEqual({ title: 'FIRST SWIM', invitation: false });
    // Cleo's invitation is still waiting.
    expect((await sidebarCards(driver)).filter((c) => c.invitation).map((c) => c.title)).toEqual([
      'ROOFTOP BIRTHDAY',
    ]);
    const { data: rows } = await ben.client
      .from('moment_collaborators')
      .select('status')
      .eq('moment_id', swim!.id);
    expect(rows?.map((row) => row.status)).toEqual(['accepted']);
    await driver.click(card, 'FIRST SWIM');
    await driver.waitFor('[aria-label="Title"]');
    await driver.screenshot(screenshotPath(`${kind}-invitation-accepted`));
  });
});
