// Signing in and out of the real program: the first start, a restart with the stored
// session, Sign Out from the application menu, and a number that has no account.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { JourneyDriver } from './drivers.ts';
import {
  codeField,
  continueButton,
  expectSignInScreen,
  mainWindow,
  phoneField,
  signInWithCode,
} from './steps.ts';
import {
  chooseMenuItem,
  clearKeyring,
  demo,
  keyringSession,
  programHost,
  screenshotPath,
  seededServices,
  sessionKey,
  TEST_OTP,
} from './support.ts';

/** Requests the page made to a server function, by name. */
const functionCalls = (driver: JourneyDriver, name: string) =>
  driver.script<number>(
    `return performance.getEntriesByType('resource')
       .filter((e) => e.name.endsWith('/functions/v1/' + arguments[0])).length;`,
    name,
  );

describe('signing in and out of the program', () => {
  seededServices();
  const host = programHost();
  let driver: JourneyDriver | undefined;
  beforeAll(() => clearKeyring());
  afterEach(async (context) => {
    if (context.task.result?.state === 'fail') {
      await driver?.screenshot(screenshotPath(`failed-${context.task.name.slice(0, 40)}`));
    }
    await driver?.close();
    driver = undefined;
  });

  it('first start: blank, then the sign-in screen; a demo number and its code sign in', async () => {
    driver = await host.launch();
    // The page's first paint, before any script: the blank window with its drag strip.
    const served = await driver.script<string>(
      "return fetch('/index.html').then((r) => r.text());",
    );
    const body = served.slice(served.indexOf('<body'));
    expect(body).toContain('data-keldrin-drag-region');
    expect(body).not.toContain('<input');
    await expectSignInScreen(driver);
    await driver.screenshot(screenshotPath('program-sign-in'));

    // Seven digits: a line under the button, and no request.
    await driver.type(phoneField, '555 0100');
    await driver.click(continueButton, 'Continue');
    await driver.waitFor('[role="alert"]', 'Enter your 10-digit phone number.');
    expect(await functionCalls(driver, 'send-otp')).toBe(0);

    await signInWithCode(driver, demo.ava.typed);
    await driver.screenshot(screenshotPath('program-main-window'));
    // The session lives in the keyring, never in web storage.
    expect(JSON.parse(keyringSession() ?? '{}').refresh_token).toBeTypeOf('string');
    expect(await driver.script<string[]>('return Object.keys(localStorage);')).not.toContain(
      sessionKey,
    );
  });

  it('a restart comes straight back to the main window from the stored session', async () => {
    expect(keyringSession()).not.toBeNull();
    driver = await host.launch();
    // Watched from the start of the session until the main window is there.
    const seen = new Set<string>();
    const deadline = Date.now() + 20_000;
    while (Date.now() < deadline) {
      const now = await driver.script<string>(
        `return document.querySelector(arguments[0]) ? 'main'
           : document.querySelector(arguments[1]) ? 'sign-in' : 'blank';`,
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
    driver = await host.launch();
    await driver.waitFor(mainWindow);
    chooseMenuItem('Sign Out');
    await expectSignInScreen(driver);
    expect(
      await driver.script<string>('return document.querySelector(arguments[0]).value;', phoneField),
    ).toBe('');
    await expect.poll(() => keyringSession(), { timeout: 10_000 }).toBeNull();
    await driver.screenshot(screenshotPath('program-signed-out'));
  });

  it('a number without an account is turned away to the phone app, and nothing is stored', async () => {
    driver = await host.launch();
    await expectSignInScreen(driver);
    await driver.type(phoneField, '555 010 9999');
    await driver.click(continueButton, 'Continue');
    await driver.waitFor(codeField);
    await driver.type(codeField, TEST_OTP);
    await driver.click(continueButton, 'Continue');
    await driver.waitFor(
      '[role="alert"]',
      'Create your Keldrin account in the iPhone app first, then sign in here.',
    );
    await driver.screenshot(screenshotPath('program-turned-away'));
    expect(keyringSession()).toBeNull();
    expect(await driver.script<string[]>('return Object.keys(localStorage);')).not.toContain(
      sessionKey,
    );
    expect(await driver.count(mainWindow)).toBe(0);
  });
});
