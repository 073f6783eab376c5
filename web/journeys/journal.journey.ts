// What the program keeps of unsaved work across its own end, in the real program: a long story
// whose saves are refused outlives two restarts with another moment selected and reaches the
// server once they are allowed; a story typed
// during an outage opens from the kept work when its moment is the one selected at the next
// start, and is saved once the services are back; and what was typed 300 ms before the page's
// web process died is there once the page is loaded again.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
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
  title,
} from './outageServices.ts';
import { cardWith, journalKeys, signInWithCode } from './steps.ts';
import { clearKeyring, demo, screenshotPath } from './support.ts';

/** A sentence of about sixty characters, repeated to the length asked for. */
const storyOf = (length: number) =>
  'The night train left the coast and climbed into the hills. '
    .repeat(length / 58)
    .slice(0, length);

/** The network is back, as far as the page knows: every waiting retry goes now. */
const online = (driver: JourneyDriver) =>
  driver.script('window.dispatchEvent(new Event("online"));');

/** Twelve thousand changes of a long story, each journaled, on a loaded machine. */
const typingWait = { timeout: 600_000, interval: 1000 };

/** Long enough for a restart of the program, its sign-in from the keychain and its listing. */
const startWait = { timeout: 60_000, interval: 250 };

describe('the journal in the program', () => {
  let proxy: FaultProxy;
  let host: ProgramDriverHost;
  const backend = new Backend();

  beforeAll(async () => {
    proxy = await startFaultProxy(pagePort, servicesPort);
    clearKeyring();
    host = await ProgramDriverHost.start();
    await backend.start(true);
    // Signed in once: every start after this one finds the session in the keychain.
    const driver = await host.launch();
    try {
      await signInWithCode(driver, demo.ava.typed);
      await driver.waitFor(story, undefined, startWait.timeout);
    } finally {
      host.killProgram();
      await driver.close().catch(() => undefined);
    }
  });
  afterAll(async () => {
    proxy.failWrites(undefined);
    await host?.stop();
    await backend.remove();
    await proxy?.close();
  });

  /** Runs `steps` in a freshly started program, which is killed afterwards. */
  const inProgram = async (name: string, steps: (driver: JourneyDriver) => Promise<void>) => {
    const driver = await host.launch();
    try {
      await steps(driver);
    } catch (error) {
      await driver.screenshot(screenshotPath(`failed-journal-${name}`)).catch(() => undefined);
      throw error;
    } finally {
      host.killProgram();
      await driver.close().catch(() => undefined);
    }
  };

  it('a moment selected at start during an outage opens from the kept work, saved once the services are back', async () => {
    // The newest moment is the one selected at start.
    const cabin = await backend.momentIdOf('CABIN WEEKEND');
    const typed = 'Typed during the outage, before the program ended.';
    await inProgram('outage-first', async (first) => {
      await first.waitFor(story, undefined, startWait.timeout);
      expect(
        await first.script<string>('return document.querySelector(arguments[0]).value;', title),
      ).toBe('CABIN WEEKEND');
      await backend.kill();
      await first.type(title, 'Snowed in');
      await first.type(story, typed);
      await first.waitFor('p', notice);
      // Every key has reached the page, and the journal's pause has passed.
      await expect.poll(() => storyShown(first), startWait).toBe(typed);
      await new Promise((wait) => setTimeout(wait, 500));
    });
    await inProgram('outage-second', async (second) => {
      // Still down for a while after the start, then back: the moment selected at start shows
      // what was kept, never the server's older text, and saves it.
      await new Promise((wait) => setTimeout(wait, 2000));
      await backend.start();
      await online(second);
      await second.waitFor(story, undefined, startWait.timeout);
      expect(await storyShown(second)).toBe(typed);
      await expect.poll(() => backend.storyText(cabin), serverWait).toBe(typed);
      await expect.poll(() => backend.title(cabin), serverWait).toBe('SNOWED IN');
      await second.waitGone('p', notice);
    });
  });

  it('what was typed 300 ms before the web process died is there at the next start', async () => {
    const typed = 'Typed just before the page died.';
    proxy.failWrites(500);
    await inProgram('web-process', async (page) => {
      await openNightTrain(page);
      await page.type(story, typed);
      await expect.poll(() => storyShown(page), startWait).toBe(typed);
      await new Promise((wait) => setTimeout(wait, 300));
      host.killWebProcess();
    });
    // What the page had journaled when its web process died is what the next page finds.
    await inProgram('web-process-after', async (page) => {
      await openNightTrain(page);
      await expect.poll(() => storyShown(page), startWait).toBe(typed);
      proxy.failWrites(undefined);
      await online(page);
      await expect.poll(() => backend.storyText(), serverWait).toBe(typed);
    });
  });

  // The services take a story this long once their body bounds fit it; until then this shows
  // that the journal keeps it.
  it('a long story whose saves are refused outlives two restarts with another moment selected', async () => {
    const long = storyOf(12_000);
    proxy.failWrites(500);
    await inProgram('long-first', async (first) => {
      await openNightTrain(first);
      // Key by key, one change each, as typing makes them; sent from inside the page, since
      // twelve thousand keys one by one over WebDriver take longer than a journey may.
      await first.click(story);
      await first.script(
        `const field = document.querySelector(arguments[0]);
         const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
         const text = arguments[1];
         let at = 0;
         const some = () => {
           for (const end = Math.min(at + 20, text.length); at < end; at += 1) {
             set.call(field, text.slice(0, at + 1));
             field.dispatchEvent(new Event('input', { bubbles: true }));
           }
           if (at < text.length) setTimeout(some, 0);
         };
         set.call(field, '');
         field.dispatchEvent(new Event('input', { bubbles: true }));
         some();`,
        story,
        long,
      );
      await expect.poll(() => storyShown(first), typingWait).toBe(long);
      await first.waitFor('p', notice);
      // What the person typed is in the journal a moment after the last key.
      await new Promise((wait) => setTimeout(wait, 500));
    });
    for (const turn of ['long-second', 'long-third']) {
      await inProgram(turn, async (next) => {
        await next.waitFor(story, undefined, startWait.timeout);
        await next.click(await cardWith(next, 'SUNDAY MARKET'));
        await next.waitFor(story);
        expect(await journalKeys(next)).not.toEqual([]);
      });
    }
    await inProgram('long-last', async (last) => {
      await openNightTrain(last);
      // The server still holds the older text: what shows is the kept work.
      await expect.poll(() => storyShown(last), startWait).toBe(long);
      expect(await backend.storyText()).not.toBe(long);
      await last.waitFor('p', notice);
      // Saves allowed again, the twelve thousand changes reach the server whole.
      proxy.failWrites(undefined);
      await online(last);
      await expect.poll(() => backend.storyText(), serverWait).toBe(long);
    });
  }, 1_200_000);
});
