// Quitting the program moments after the last key keeps what was typed: from the menu (as the
// desktop's global menu chooses it, over the session bus) or by SIGTERM (as the system ends a
// session), with the services up the text is on the server when the program has ended, and with
// them down it is kept and saved once they are back and the program starts again.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFaultProxy, type FaultProxy } from '../test-support/faultProxy.ts';
import { ProgramDriverHost } from './drivers.ts';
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
import { signInWithCode } from './steps.ts';
import { chooseMenuItem, clearKeyring, demo, screenshotPath } from './support.ts';

/** After the last key, as a person who types and quits at once. */
const QUIT_AFTER_MS = 300;

interface QuitCase {
  name: string;
  quit: 'menu' | 'SIGTERM';
  servicesUp: boolean;
}

const cases: QuitCase[] = [
  { name: 'Quit from the menu, services up', quit: 'menu', servicesUp: true },
  { name: 'SIGTERM, services up', quit: 'SIGTERM', servicesUp: true },
  { name: 'Quit from the menu, services down', quit: 'menu', servicesUp: false },
  { name: 'SIGTERM, services down', quit: 'SIGTERM', servicesUp: false },
];

describe('quitting the program right after typing', () => {
  let host: ProgramDriverHost;
  const backend = new Backend();
  let signedIn = false;
  // The services sit behind the proxy at the build's port, so that they can go and come back.
  let proxy: FaultProxy;
  beforeAll(async () => {
    proxy = await startFaultProxy(pagePort, servicesPort);
    clearKeyring();
    host = await ProgramDriverHost.start();
    await backend.start(true);
  });
  afterAll(async () => {
    await host.stop();
    await backend.remove();
    await proxy.close();
  });

  it.each(cases)('$name keeps the text', async ({ name, quit, servicesUp }) => {
    const typed = `${name}: typed a moment before quitting.`;
    const first = await host.launch();
    try {
      if (!signedIn) await signInWithCode(first, demo.ava.typed);
      signedIn = true;
      await openNightTrain(first);
      if (!servicesUp) await backend.kill();
      await first.type(story, typed);
      await new Promise((wait) => setTimeout(wait, QUIT_AFTER_MS));
      const asked = Date.now();
      if (quit === 'menu') chooseMenuItem('Quit Keldrin');
      else expect(host.signalProgram('SIGTERM')).toHaveLength(1);
      await host.programEnded();
      // A figure for the report, not a check of speed.
      console.info(`[ figure ] ${name}: the program ended ${Date.now() - asked} ms after the quit`);
    } finally {
      await first.close();
    }
    // Nothing of the program runs now: what the server holds was sent before it ended.
    if (servicesUp) expect(await backend.storyText()).toBe(typed);
    else await backend.start();

    const second = await host.launch();
    try {
      await expect.poll(() => backend.storyText(), serverWait).toBe(typed);
      await openNightTrain(second);
      await expect.poll(() => storyShown(second)).toBe(typed);
      await second.waitGone('p', notice);
    } finally {
      const shot = `quit-${name.replace(/\W+/g, '-').toLowerCase()}`;
      await second.screenshot(screenshotPath(shot)).catch(() => undefined);
      await second.close();
    }
  });
});
