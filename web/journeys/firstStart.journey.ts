// The first start with no stored session, in the real program and in Chromium: blank, then
// the sign-in screen; a short number is answered without a request; a demo number and its
// texted code sign in and the main window lists the demo moments. Inside the program the
// session goes to the keyring, never to web storage; a plain browser keeps it in web storage.
import { describe, expect, it } from 'vitest';
import {
  continueButton,
  expectSignInScreen,
  functionCalls,
  phoneField,
  sidebarCards,
  signInWithCode,
  webStorageKeys,
} from './steps.ts';
import {
  demo,
  driverKinds,
  keyringSession,
  productIn,
  screenshotPath,
  seededServices,
  sessionKey,
} from './support.ts';

describe.each(driverKinds)('first start (%s)', (kind) => {
  seededServices();
  const product = productIn(kind);

  it('signs a demo person in from a blank window', async () => {
    const driver = await product.open();
    if (kind === 'program') {
      expect(await driver.script<string>('return location.href;')).toBe(
        'keldrin://localhost/index.html',
      );
      // The window is dark and the page is told so: what it draws in the system's colours (the
      // not-found page, form controls) follows the window, not the desktop.
      expect(
        await driver.script<boolean>("return matchMedia('(prefers-color-scheme: dark)').matches;"),
      ).toBe(true);
    }
    // The page's first paint, before any script: the sign-in screen drawn from its component,
    // picked by the shell's word that no session is stored (a plain browser has no shell, and
    // its page shows the window's colour until the script runs).
    const served = await driver.script<string>(
      "return fetch('/index.html').then((r) => r.text());",
    );
    const body = served.slice(served.indexOf('<body'));
    expect(body).toContain('data-keldrin-drag-region');
    expect(body).toContain('<div data-first-screen="sign-in">');
    if (kind === 'program') expect(served).toContain('data-session="none"');
    await expectSignInScreen(driver);
    await driver.screenshot(screenshotPath(`${kind}-sign-in`));

    // Seven digits: a line under the button, and no request.
    await driver.type(phoneField, '555 0100');
    await driver.click(continueButton, 'Continue');
    await driver.waitFor('[role="alert"]', 'Enter your 10-digit phone number.');
    expect(await functionCalls(driver, 'send-otp')).toBe(0);
    await driver.screenshot(screenshotPath(`${kind}-sign-in-short-number`));

    await signInWithCode(driver, demo.ava.typed);
    expect(await sidebarCards(driver)).toEqual([
      { title: 'ROOFTOP BIRTHDAY', invitation: true },
      { title: 'CABIN WEEKEND', invitation: false },
      { title: 'NIGHT TRAIN', invitation: false },
      { title: 'SUNDAY MARKET', invitation: false },
    ]);
    await driver.screenshot(screenshotPath(`${kind}-main-window`));
    if (kind === 'program') {
      expect(JSON.parse(keyringSession() ?? '{}').refresh_token).toBeTypeOf('string');
      expect(await webStorageKeys(driver)).not.toContain(sessionKey);
    } else {
      expect(await webStorageKeys(driver)).toContain(sessionKey);
    }
  });
});
