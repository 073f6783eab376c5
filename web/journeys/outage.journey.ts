// Nothing typed is lost and nothing is written twice when keldrin-services goes away: killed
// and started again while the person types (with nothing more typed, with a change in the
// other field, after switching moments, after a reload or a crash of the program while it is
// down), a save whose reply is lost on the way back, a save whose connection drops, a save
// or a listing taken and never answered, server errors and an ended session for longer than a
// couple of minutes' worth of retries, a deletion or a title change replayed after another
// device changed the moment, a malformed journal entry, stored ranges that do not tile. Each
// ends with exactly what was typed on the server and the "Not saved yet" notice gone.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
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
  title,
} from './outageServices.ts';
import { card, cardWith, dialogButton, journalKeys, signInWithCode } from './steps.ts';
import { clearKeyring, demo, openProduct, screenshotPath } from './support.ts';

let proxy: FaultProxy;
beforeAll(async () => {
  proxy = await startFaultProxy(pagePort, servicesPort);
});
afterAll(async () => {
  await proxy.close();
});

/** A field's whole value changed at once, as one edit (a deletion stays a deletion). */
const setField = (driver: JourneyDriver, css: string, value: string) =>
  driver.script(
    `const field = document.querySelector(arguments[0]);
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, arguments[1]);
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    css,
    value,
  );

/**
 * A bound of the services refuses the story: the person is told once, by the moment's name,
 * what is too large; the text stays, and is saved once a change of it gets through.
 */
async function toldTooLarge(page: JourneyDriver, backend: Backend, kind: string): Promise<void> {
  proxy.failWrites(413);
  try {
    await page.type(story, 'Longer than the services take.');
    await page.waitFor('[role="alertdialog"]', 'NIGHT TRAIN');
    await page.waitFor('[role="alertdialog"]', 'its story is too long to store');
    await page.screenshot(screenshotPath(`${kind}-refused-too-large`));
    await page.click(dialogButton, 'OK');
    await page.waitGone('[role="alertdialog"]');
    expect(await storyShown(page)).toBe('Longer than the services take.');
  } finally {
    proxy.failWrites(undefined);
  }
  await page.type(story, 'Shorter now.');
  await expect.poll(() => backend.storyText(), serverWait).toBe('Shorter now.');
  expect(await page.count('[role="alertdialog"]')).toBe(0);
}

/** The network is back, as far as the page knows: every waiting retry goes now. */
const online = (driver: JourneyDriver) =>
  driver.script('window.dispatchEvent(new Event("online"));');

describe('outages in Chromium', () => {
  let backend: Backend;
  let driver: JourneyDriver | undefined;

  const begin = async () => {
    backend = new Backend();
    await backend.start(true);
    driver = await openProduct('chromium', undefined);
    await signInWithCode(driver, demo.ava.typed);
    await openNightTrain(driver);
    return driver;
  };

  afterEach(async (context) => {
    if (context.task.result?.state === 'fail') {
      const name = `failed-outage-${context.task.name.slice(0, 40).replace(/\W+/g, '-')}`;
      await driver?.screenshot(screenshotPath(name)).catch(() => undefined);
    }
    await driver?.close();
    driver = undefined;
    await backend.remove();
  });

  it('services killed while typing, back up, nothing more typed', async () => {
    const page = await begin();
    await page.type(story, 'First words.');
    await expect.poll(() => backend.storyText(), serverWait).toBe('First words.');
    await backend.kill();
    await page.type(story, 'First words. Typed while the services were down.');
    await page.waitFor('p', notice);
    await backend.start();
    await expect
      .poll(() => backend.storyText(), serverWait)
      .toBe('First words. Typed while the services were down.');
    await page.waitGone('p', notice);
    await page.screenshot(screenshotPath('outage-saved'));
  });

  it('a change in the other field does not leave the failed one behind', async () => {
    const page = await begin();
    await backend.kill();
    await page.type(title, 'Dark');
    await page.type(story, 'Lights passing by.');
    await page.waitFor('p', notice);
    await page.screenshot(screenshotPath('outage-notice'));
    await backend.start();
    await page.type(story, 'Lights passing by!');
    await expect.poll(() => backend.storyText(), serverWait).toBe('Lights passing by!');
    await expect.poll(() => backend.title(), serverWait).toBe('DARK');
    await page.waitGone('p', notice);
  });

  it('switching to another moment while the services are down', async () => {
    const page = await begin();
    await backend.kill();
    await page.type(title, 'Switched');
    await page.type(story, 'Written before switching.');
    await page.click(await cardWith(page, 'SUNDAY MARKET'));
    // The other moment cannot be opened while the services are down; what was typed in the
    // first one is the page's to save, not the closed editor's.
    await new Promise((wait) => setTimeout(wait, 1500));
    await backend.start();
    await expect.poll(() => backend.storyText(), serverWait).toBe('Written before switching.');
    await expect.poll(() => backend.title(), serverWait).toBe('SWITCHED');
    await page.waitFor(card, 'SWITCHED');
    await page.click(await cardWith(page, 'SWITCHED'));
    await expect.poll(() => storyShown(page)).toBe('Written before switching.');
    await page.waitGone('p', notice);
  });

  it('the page reloads while the services are down', async () => {
    const page = await begin();
    await backend.kill();
    await page.type(story, 'Kept across a reload.');
    await page.waitFor('p', notice);
    await page.reload();
    await backend.start();
    await expect.poll(() => backend.storyText(), serverWait).toBe('Kept across a reload.');
    await page.waitGone('p', notice);
    // Saved, so the journal holds nothing any more.
    expect(await journalKeys(page)).toEqual([]);
  });

  it('a save whose reply is lost is written once', async () => {
    const page = await begin();
    proxy.arm('dropReply');
    await page.type(story, 'Stored, but the reply was lost.');
    await expect.poll(() => proxy.lost, serverWait).toBe(1);
    await page.type(story, 'Stored, but the reply was lost. And then more.');
    await expect
      .poll(() => backend.storyText(), serverWait)
      .toBe('Stored, but the reply was lost. And then more.');
    await page.waitGone('p', notice);
    // Quiet for a while: nothing applies the edit a second time.
    await new Promise((wait) => setTimeout(wait, 3000));
    expect(await backend.storyText()).toBe('Stored, but the reply was lost. And then more.');
    expect(await storyShown(page)).toBe('Stored, but the reply was lost. And then more.');
  });

  it('server errors and an ended session are retried until saved, however many', async () => {
    const page = await begin();
    for (const status of [500, 401] as const) {
      proxy.failWrites(status);
      const text = `Kept through ${status}s.`;
      await page.type(story, text);
      await page.waitFor('p', notice);
      // More refusals than the page once took before giving the work up, hurried along.
      const before = proxy.failed;
      await expect
        .poll(async () => {
          await online(page);
          return proxy.failed - before;
        }, serverWait)
        .toBeGreaterThanOrEqual(10);
      proxy.failWrites(undefined);
      await expect
        .poll(async () => {
          await online(page);
          return backend.storyText();
        }, serverWait)
        .toBe(text);
    }
    await page.waitGone('p', notice);
  });

  it('a deletion made while down outlives a reload and the phone’s edit meanwhile', async () => {
    const page = await begin();
    await page.type(story, 'Alpha beta gamma.');
    await expect.poll(() => backend.storyText(), serverWait).toBe('Alpha beta gamma.');
    await backend.kill();
    await setField(page, story, 'Alpha gamma.');
    await page.waitFor('p', notice);
    await page.reload();
    // The services are back, but the page cannot save before the phone has.
    proxy.failWrites(500);
    await backend.start();
    const added = ' From the phone.';
    await backend.writeStory(`Alpha beta gamma.${added}`, (stored) => [
      ...stored,
      {
        start: 17,
        end: 17 + added.length,
        author_id: backend.userId,
        edited_at: new Date().toISOString(),
      },
    ]);
    proxy.failWrites(undefined);
    await online(page);
    await expect.poll(() => backend.storyText(), serverWait).toBe(`Alpha gamma.${added}`);
  });

  it('a title changed while down is replayed without losing a photo added meanwhile', async () => {
    const page = await begin();
    await backend.kill();
    await page.type(title, 'Renamed');
    await page.waitFor('p', notice);
    await page.reload();
    proxy.failWrites(500);
    await backend.start();
    const photo = 'https://photos.invalid/added-on-the-phone.jpg';
    await backend.addPhoto(photo);
    proxy.failWrites(undefined);
    await online(page);
    await expect.poll(() => backend.title(), serverWait).toBe('RENAMED');
    expect(await backend.mediaUrls()).toContain(photo);
  });

  it('a malformed journal entry is skipped and the rest is replayed', async () => {
    const page = await begin();
    await backend.kill();
    await page.type(story, 'Replayed past a broken entry.');
    await page.waitFor('p', notice);
    // As an older build might have left it, in its journal in web storage.
    await page.script(
      'localStorage.setItem(arguments[0], JSON.stringify({ broken: { story: { text: 42 } } }));',
      `keldrin.unsaved.${backend.userId}`,
    );
    await page.reload();
    await backend.start();
    await expect.poll(() => backend.storyText(), serverWait).toBe('Replayed past a broken entry.');
  });

  it('stored ranges that do not tile, coming over the feed, do not stop later saves', async () => {
    const page = await begin();
    await backend.writeStory('Written elsewhere.', () => [
      { start: 0, end: 5, author_id: backend.userId, edited_at: new Date().toISOString() },
    ]);
    await expect.poll(() => storyShown(page), serverWait).toBe('Written elsewhere.');
    await setField(page, story, 'Written elsewhere. And here.');
    await expect.poll(() => backend.storyText(), serverWait).toBe('Written elsewhere. And here.');
  });

  it('says so when the journal cannot be kept, and saves once the services are back', async () => {
    const page = await begin();
    await backend.kill();
    // Storage full: every write of it fails.
    await page.script(`IDBObjectStore.prototype.put = () => {
      throw new DOMException('full', 'QuotaExceededError');
    };`);
    await page.type(story, 'Only this page holds it.');
    await page.waitFor('p', 'Changes can’t be kept on this computer until they’re saved');
    await page.screenshot(screenshotPath('outage-journal-full'));
    await backend.start();
    await expect.poll(() => backend.storyText(), serverWait).toBe('Only this page holds it.');
  });

  it('a save whose connection drops is sent again', async () => {
    const page = await begin();
    proxy.arm('dropRequest');
    await page.type(story, 'Sent again after the drop.');
    await expect.poll(() => backend.storyText(), serverWait).toBe('Sent again after the drop.');
    expect(proxy.lost).toBeGreaterThan(0);
    await page.waitGone('p', notice);
  });
  it('a moment that could not be opened opens once the services are back; held work opens at once', async () => {
    const page = await begin();
    await backend.kill();
    await page.type(story, 'Held while the services are down.');
    await page.click(await cardWith(page, 'SUNDAY MARKET'));
    await page.waitFor('p', "This moment couldn't be opened.");
    // The moment whose work the page holds opens from that work.
    await page.click(await cardWith(page, 'NIGHT TRAIN'));
    await page.waitFor(story);
    expect(await storyShown(page)).toBe('Held while the services are down.');
    await page.click(await cardWith(page, 'SUNDAY MARKET'));
    await page.waitFor('p', "This moment couldn't be opened.");
    await backend.start();
    await page.waitGone('p', "This moment couldn't be opened.", serverWait.timeout);
    await page.waitFor(story);
    await expect
      .poll(() => backend.storyText(), serverWait)
      .toBe('Held while the services are down.');
  });

  it('a story fed from another device shows on its card at once', async () => {
    const page = await begin();
    await backend.saveStoryElsewhere('Written on the phone.');
    await expect.poll(() => storyShown(page), serverWait).toBe('Written on the phone.');
    await page.waitFor(card, 'Written on the phone.');
  });

  it('a save that is taken and never answered is abandoned and sent again', async () => {
    const page = await begin();
    const lostBefore = proxy.lost;
    proxy.arm('hang');
    await page.type(story, 'Sent into a save that hangs.');
    await expect.poll(() => proxy.lost, serverWait).toBe(lostBefore + 1);
    await expect.poll(() => backend.storyText(), serverWait).toBe('Sent into a save that hangs.');
    await page.waitGone('p', notice);
  });

  it('a story refused as too large is told once, kept, and saved once shortened', async () => {
    await toldTooLarge(await begin(), backend, 'chromium');
  });

  it('a listing that is taken and never answered does not stop the next one', async () => {
    backend = new Backend();
    await backend.start(true);
    const lostBefore = proxy.lost;
    proxy.arm('hang', 'GET /rest/v1/moments?');
    driver = await openProduct('chromium', undefined);
    await signInWithCode(driver, demo.ava.typed);
    await expect.poll(() => proxy.lost, serverWait).toBe(lostBefore + 1);
    await driver.waitFor(card, 'NIGHT TRAIN', serverWait.timeout);
  });
});

describe('an outage in the program', () => {
  let host: ProgramDriverHost;
  const backend = new Backend();
  beforeAll(async () => {
    clearKeyring();
    host = await ProgramDriverHost.start();
    await backend.start(true);
  });
  afterAll(async () => {
    await host.stop();
    await backend.remove();
  });

  it('the program is killed while the services are down, and saves at its next start', async () => {
    const first = await host.launch();
    await signInWithCode(first, demo.ava.typed);
    await openNightTrain(first);
    await backend.kill();
    await first.type(story, 'Typed before the crash.');
    await first.waitFor('p', notice);
    host.killProgram();
    await first.close();
    await backend.start();
    const second = await host.launch();
    try {
      // The journal lives in the program's website data (WebKit's IndexedDB under
      // $XDG_DATA_HOME/keldrin), which outlived the kill.
      expect(
        readdirSync(join(process.env.XDG_DATA_HOME ?? '', 'keldrin'), { recursive: true }).some(
          (path) => /indexeddb/iu.test(String(path)),
        ),
      ).toBe(true);
      await expect.poll(() => backend.storyText(), serverWait).toBe('Typed before the crash.');
      await openNightTrain(second);
      await expect.poll(() => storyShown(second)).toBe('Typed before the crash.');
      await second.waitGone('p', notice);
    } finally {
      await second.screenshot(screenshotPath('outage-program-after-crash')).catch(() => undefined);
      await second.close();
    }
  });

  it('a story refused as too large is told once, kept, and saved once shortened', async () => {
    clearKeyring();
    const page = await host.launch();
    try {
      await signInWithCode(page, demo.ava.typed);
      await openNightTrain(page);
      await toldTooLarge(page, backend, 'program');
    } finally {
      await page.close();
    }
  });

  it('a deletion made while down outlives a kill of the program and the phone’s edit', async () => {
    const first = await host.launch();
    await openNightTrain(first);
    await first.type(story, 'One two three.');
    await expect.poll(() => backend.storyText(), serverWait).toBe('One two three.');
    await backend.kill();
    await setField(first, story, 'One three.');
    await first.waitFor('p', notice);
    host.killProgram();
    await first.close();
    // Back, but nothing of the program's gets through before the phone has written.
    proxy.failWrites(500);
    await backend.start();
    const added = ' Four, from the phone.';
    await backend.writeStory(`One two three.${added}`, (stored) => [
      ...stored,
      {
        start: 14,
        end: 14 + added.length,
        author_id: backend.userId,
        edited_at: new Date().toISOString(),
      },
    ]);
    const second = await host.launch();
    try {
      proxy.failWrites(undefined);
      await online(second);
      await expect.poll(() => backend.storyText(), serverWait).toBe(`One three.${added}`);
    } finally {
      proxy.failWrites(undefined);
      await second.close();
    }
  });
});
