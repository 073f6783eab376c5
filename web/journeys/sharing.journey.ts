// Sharing a moment, in the real program and in Chromium: a friend's number typed as people
// write it, with its area code in brackets, becomes an invitation; when the friend accepts in
// their own window, the open share panel shows them as an editor once the window is back.
import { describe, expect, it } from 'vitest';
import { signIn } from '../test-support/services.ts';
import { card, chooseFromCardMenu, signInWithCode } from './steps.ts';
import { demo, driverKinds, productIn, screenshotPath, seededServices } from './support.ts';

const panel = '[role="dialog"][aria-label="Who has access"]';
const numberField = `${panel} input[inputmode="tel"]`;
const personRow = `${panel} .group`;

describe.each(driverKinds)('sharing a moment (%s)', (kind) => {
  const services = seededServices();
  const product = productIn(kind);

  it('invites "(555) 010-0003" and follows the answer given in the other window', async () => {
    const driver = await product.open();
    await signInWithCode(driver, demo.ava.typed);
    await driver.click(card, 'SUNDAY MARKET');
    await driver.waitFor('[aria-label="Story"]');
    await driver.screenshot(screenshotPath(`${kind}-sharing-moment`));

    await chooseFromCardMenu(driver, 'SUNDAY MARKET', 'Share');
    await driver.click(`${panel} button`, 'Add a friend');
    if (kind === 'program') {
      // WebKitWebDriver types "(" and ")" as the unshifted "9" and "0" of their keys: the
      // number goes in as a paste would put it, and Enter is a real key press.
      await driver.click(numberField);
      await driver.script(
        `const field = document.querySelector(arguments[0]);
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, arguments[1]);
         field.dispatchEvent(new Event('input', { bubbles: true }));`,
        numberField,
        '(555) 010-0003',
      );
    } else {
      await driver.type(numberField, '(555) 010-0003');
    }
    await driver.press({ key: 'Enter' });
    await driver.waitFor(`${panel} button`, '+1 555 010 0003');
    expect(await driver.script<string>('return document.activeElement?.value ?? null;')).toBe('');
    await driver.screenshot(screenshotPath(`${kind}-sharing-chip`));
    await driver.click(`${panel} button`, 'Send invite');
    await driver.waitFor(personRow, 'Cleo Marchetti');
    expect((await driver.texts(personRow)).find((row) => row.includes('Cleo'))).toContain(
      'Pending',
    );

    // Cleo accepts on her own device.
    const cleo = await signIn(services, demo.cleo.phone);
    const { data: market } = await cleo.client
      .from('moment_collaborators')
      .update({ status: 'accepted' })
      .eq('user_id', cleo.userId)
      .eq('status', 'pending')
      .select('moment_id');
    expect(market).toHaveLength(1);

    // Ava comes back to her window, the panel still open.
    await driver.script('window.dispatchEvent(new Event("focus"));');
    await expect
      .poll(async () => (await driver.texts(personRow)).find((row) => row.includes('Cleo')))
      .toContain('Editor');
    await driver.screenshot(screenshotPath(`${kind}-sharing-accepted`));
  });
});
