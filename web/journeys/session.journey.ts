// The stored session in the real program: a restart comes straight back to the main window,
// Sign Out from the application menu forgets it, and a number without an account is turned
// away on every try and stores nothing.
import { describe, expect, it } from 'vitest';
import {
  codeField,
  continueButton,
  expectSignInScreen,
  functionCalls,
  mainWindow,
  phoneField,
  signInWithCode,
  webStorageKeys,
} from './steps.ts';
import {
  chooseMenuItem,
  demo,
  keyringSession,
  productIn,
  screenshotPath,
  seededServices,
  sessionKey,
  TEST_OTP,
} from './support.ts';

describe('the stored session in the program', () => {
  seededServices();
  const product = productIn('program');

  it('a restart comes straight back to the main window', async () => {
    await signInWithCode(await product.open(), demo.ava.typed);
    expect(keyringSession()).not.toBeNull();
    const driver = await product.open();
    // Watched from the start of the session until the main window is there.
    const seen = new Set<string>();
    const deadline = Date.now() + 20_000;
    while (Date.now() < deadline) {
      // What is on screen: the page also holds the drawn sign-in screen, hidden, until its
      // script has taken over.
      const now = await driver.script<string>(
        `const shown = (css) => [...document.querySelectorAll(css)]
           .some((element) => element.getClientRects().length > 0);
         return shown(arguments[0]) ? 'main' : shown(arguments[1]) ? 'sign-in' : 'blank';`,
        mainWindow,
        phoneField,
      );
      seen.add(now);
      if (now === 'main') break;
    }
    expect([...seen].filter((shown) => shown !== 'blank')).toEqual(['main']);
    expect(await functionCalls(driver, 'verify-otp')).toBe(0);
  });

  it('Sign Out from the application menu returns to an empty phone step and clears the keyring', async () => {
    const driver = await product.open();
    await driver.waitFor(mainWindow);
    chooseMenuItem('Sign Out');
    await expectSignInScreen(driver);
    expect(
      await driver.script<string>('return document.querySelector(arguments[0]).value;', phoneField),
    ).toBe('');
    await expect.poll(() => keyringSession()).toBeNull();
    await driver.screenshot(screenshotPath('program-signed-out'));
  });

  it('a number without an account is turned away on every try, and nothing is stored', async () => {
    const driver = await product.open();
    await expectSignInScreen(driver);
    const refused = 'Create your Keldrin account in the iPhone app first, then sign in here.';
    const tryNumber = async () => {
      await driver.type(phoneField, '555 010 0009');
      await driver.click(continueButton, 'Continue');
      await driver.waitFor(codeField);
      await driver.type(codeField, TEST_OTP);
      await driver.click(continueButton, 'Continue');
      await driver.waitFor('[role="alert"]', refused);
    };
    await tryNumber();
    await driver.screenshot(screenshotPath('program-turned-away'));
    // The first refusal used to make the account, so that the same number let the next try in.
    await driver.click('button', 'Use a different number');
    await driver.waitFor(phoneField);
    expect(await driver.count('[role="alert"]')).toBe(0);
    await tryNumber();
    await driver.screenshot(screenshotPath('program-turned-away-again'));
    expect(await functionCalls(driver, 'verify-otp')).toBe(2);
    expect(keyringSession()).toBeNull();
    expect(await webStorageKeys(driver)).not.toContain(sessionKey);
    expect(await driver.count(mainWindow)).toBe(0);
  });
});
