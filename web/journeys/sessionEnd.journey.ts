// Unsaved work when the session ends: the services end it while a save waits (the sign-in
// screen comes back, the work is kept and saved when the same person signs in again), and
// Sign Out from the menu with work unsaved (it says at once that it is saving, then asks;
// Cancel keeps the person and the work, a confirmed Sign Out discards it).
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startFaultProxy, type FaultProxy } from '../test-support/faultProxy.ts';
import { ProgramDriverHost, type JourneyDriver } from './drivers.ts';
import {
  Backend,
  notice,
  openNightTrain,
  pagePort,
  serverWait,
  servicesPort,
  story,
  storyShown,
} from './outageServices.ts';
import {
  dialogButton,
  expectSignInScreen,
  mainWindow,
  signInWithCode,
  journalKeys,
} from './steps.ts';
import {
  chooseMenuItem,
  clearKeyring,
  demo,
  keyringSession,
  openProduct,
  screenshotPath,
  sessionKey,
} from './support.ts';

/**
 * The journals kept for the person signed in here. The program's website data outlives the
 * journeys before this one, whose people (seeded anew each time) are other people to the page.
 */
const journals = async (page: JourneyDriver) =>
  (await journalKeys(page)).filter((key) => key.startsWith(`keldrin.unsaved.${backend.userId}`));

let proxy: FaultProxy;
let backend: Backend;
beforeAll(async () => {
  proxy = await startFaultProxy(pagePort, servicesPort);
});
afterAll(async () => {
  await proxy.close();
});

describe('a session the services end, in Chromium', () => {
  let driver: JourneyDriver | undefined;
  afterEach(async (context) => {
    if (context.task.result?.state === 'fail') {
      await driver?.screenshot(screenshotPath('failed-session-ended')).catch(() => undefined);
    }
    await driver?.close();
    driver = undefined;
    await backend.remove();
  });

  it('shows the sign-in screen, keeps the work and saves it when the same person is back', async () => {
    backend = new Backend();
    await backend.start(true);
    driver = await openProduct('chromium', undefined);
    const page = driver;
    await signInWithCode(page, demo.ava.typed);
    await openNightTrain(page);
    // Typed while the services are away, so that the save waiting when they are back is the
    // first request to meet the ended session.
    await backend.kill();
    await page.type(story, 'Typed as the session ended.');
    await page.waitFor('p', notice);
    const stored = JSON.parse(
      await page.script<string>('return localStorage.getItem(arguments[0]);', sessionKey),
    ) as { access_token: string };
    await backend.start();
    // Removed at the server, as a sign-out on the services' side or a renewal refused as
    // reused does: the page's token still looks valid to the page.
    await backend.endSession(stored.access_token);
    await expectSignInScreen(page);
    await page.screenshot(screenshotPath('session-ended-sign-in'));
    expect(await journals(page)).toHaveLength(1);
    expect(await backend.storyText()).not.toBe('Typed as the session ended.');

    await signInWithCode(page, demo.ava.typed);
    await expect.poll(() => backend.storyText(), serverWait).toBe('Typed as the session ended.');
    await openNightTrain(page);
    await expect.poll(() => storyShown(page)).toBe('Typed as the session ended.');
    await expect.poll(() => journals(page), serverWait).toEqual([]);
  });
});

describe('Sign Out with unsaved work, in the program', () => {
  let host: ProgramDriverHost;
  beforeAll(async () => {
    clearKeyring();
    host = await ProgramDriverHost.start();
    backend = new Backend();
    await backend.start(true);
  });
  afterAll(async () => {
    await host.stop();
    await backend.remove();
  });

  it('asks first; Cancel keeps the person and the work, a confirmed Sign Out discards it', async (context) => {
    // A run again types other words: the first run's may be on the server already.
    const run = context.task.result?.retryCount ?? 0;
    const kept = `Kept by Cancel${'.'.repeat(run + 1)}`;
    const discarded = `Discarded at Sign Out${'.'.repeat(run + 1)}`;
    // A run again after a failed one starts as the first did: services up, nobody signed in.
    clearKeyring();
    await backend.start();
    const page = await host.launch();
    try {
      await signInWithCode(page, demo.ava.typed);
      await openNightTrain(page);
      await backend.kill();
      await page.type(story, kept);
      await page.waitFor('p', notice);
      chooseMenuItem('Sign Out');
      // Said at once, while the work is given its few seconds to reach the server.
      await page.waitFor('[role="alertdialog"]', 'Saving your changes…');
      await page.screenshot(screenshotPath('program-sign-out-saving'));
      await page.waitFor('[role="alertdialog"]', "Some changes aren't saved yet");
      await page.waitFor('[role="alertdialog"]', 'Signing out now discards them.');
      await page.screenshot(screenshotPath('program-sign-out-unsaved'));
      await page.click(dialogButton, 'Cancel');
      await page.waitGone('[role="alertdialog"]');
      await page.waitFor(mainWindow);
      expect(keyringSession()).not.toBeNull();
      await backend.start();
      await expect.poll(() => backend.storyText(), serverWait).toBe(kept);
      await page.waitGone('p', notice);

      await backend.kill();
      await page.type(story, discarded);
      await page.waitFor('p', notice);
      chooseMenuItem('Sign Out');
      await page.click(dialogButton, 'Sign Out');
      await expectSignInScreen(page);
      await expect.poll(() => journals(page)).toEqual([]);
      await expect.poll(() => keyringSession()).toBeNull();
      await backend.start();
      expect(await backend.storyText()).toBe(kept);
    } catch (error) {
      await page.screenshot(screenshotPath('failed-program-sign-out')).catch(() => undefined);
      throw error;
    } finally {
      await page.close();
    }
  });
});
