// The real program starts under WebKitWebDriver and shows the sign-in screen.
import { afterEach, describe, expect, it } from 'vitest';
import type { JourneyDriver } from './drivers.ts';
import { expectSignInScreen } from './steps.ts';
import { programHost, screenshotPath, seededServices } from './support.ts';

describe('the program under WebDriver', () => {
  seededServices();
  const host = programHost();
  let driver: JourneyDriver | undefined;
  afterEach(async () => {
    await driver?.close();
  });

  it('starts on its own page and shows the sign-in screen', async () => {
    driver = await host.launch();
    expect(await driver.script<string>('return location.href;')).toBe(
      'keldrin://localhost/index.html',
    );
    await expectSignInScreen(driver);
    await driver.screenshot(screenshotPath('smoke-sign-in'));
  });
});
