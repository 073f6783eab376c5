// Nothing typed is lost and nothing is written twice when keldrin-services goes away: killed
// and started again while the person types (with nothing more typed, with a change in the
// other field, after switching moments, after a reload or a crash of the program while it is
// down), a save whose reply is lost on the way back, a save whose connection drops, server
// errors and an ended session for longer than a couple of minutes' worth of retries, a
// deletion or a title change replayed after another device changed the moment, a malformed
// journal entry, stored ranges that do not tile. Each ends with exactly what was typed on the
// server and the "Not saved yet" notice gone.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startFaultProxy, type FaultProxy } from '../test-support/faultProxy.ts';
import {
  settingsFile,
  signIn,
  startServices,
  type RunningServices,
} from '../test-support/services.ts';
import { ProgramDriverHost, type JourneyDriver } from './drivers.ts';
import { card, cardWith, signInWithCode } from './steps.ts';
import { clearKeyring, demo, openProduct, screenshotPath } from './support.ts';

const story = '[aria-label="Story"]';
const title = '[aria-label="Title"]';
const notice = 'Not saved yet — retrying';
/** The port the build's page and program call; the proxy sits there, the services behind. */
const pagePort = Number(
  new URL(
    (JSON.parse(readFileSync(settingsFile(), 'utf8')) as { backend: { url: string } }).backend.url,
  ).port,
);
const servicesPort = pagePort + 10;
/** Long enough for the notice and for a save on the longest backoff these cases reach. */
const serverWait = { timeout: 45_000, interval: 250 };

/** Seeded services behind the proxy, on one data folder that outlives kills and starts. */
class Backend {
  private running: RunningServices | undefined;
  private readonly dataDir = mkdtempSync(join(tmpdir(), 'keldrin-outage-'));
  private client: SupabaseClient | undefined;
  momentId = '';
  userId = '';

  async start(seed = false): Promise<void> {
    this.running = await startServices({
      seed,
      dataDir: this.dataDir,
      settingsPorts: true,
      extraArgs: ['--backend-port', String(servicesPort)],
    });
    if (!this.client) {
      const ava = await signIn(this.running, demo.ava.phone);
      this.client = ava.client;
      this.userId = ava.userId;
      const { data } = await ava.client
        .from('moments')
        .select('id')
        .eq('user_id', ava.userId)
        .eq('title', 'NIGHT TRAIN');
      this.momentId = (data as { id: string }[])[0]!.id;
    }
  }

  async kill(): Promise<void> {
    await this.running?.kill();
    this.running = undefined;
  }

  async storyText(): Promise<string | undefined> {
    const { data } = await this.client!.from('moment_text_documents')
      .select('text')
      .eq('moment_id', this.momentId);
    return (data as { text: string }[] | null)?.[0]?.text;
  }

  async title(): Promise<string | undefined> {
    const { data } = await this.client!.from('moments').select('title').eq('id', this.momentId);
    return (data as { title: string }[] | null)?.[0]?.title;
  }

  /** The story as the phone writes it: `ranges` in code points, on the stored version. */
  async writeStory(
    text: string,
    ranges: (
      stored: { start: number; end: number; author_id: string; edited_at: string }[],
    ) => object[],
  ): Promise<void> {
    const { data } = await this.client!.from('moment_text_documents')
      .select('attribution_ranges, version')
      .eq('moment_id', this.momentId);
    const row = (data as { attribution_ranges: []; version: number }[])[0]!;
    const { error } = await this.client!.rpc('update_moment_document', {
      p_moment_id: this.momentId,
      p_new_text: text,
      p_new_ranges: ranges(row.attribution_ranges),
      p_base_version: row.version,
    });
    if (error) throw new Error(error.message);
  }

  /** A photo added to the moment's media list from elsewhere. */
  async addPhoto(url: string): Promise<void> {
    const { data } = await this.client!.from('moments').select('media').eq('id', this.momentId);
    const media = (data as { media: object[] | null }[])[0]!.media ?? [];
    const { error } = await this.client!.from('moments')
      .update({ media: [...media, { type: 'photo', url }] })
      .eq('id', this.momentId);
    if (error) throw new Error(error.message);
  }

  async mediaUrls(): Promise<string[]> {
    const { data } = await this.client!.from('moments').select('media').eq('id', this.momentId);
    const media = (data as { media: { url?: string }[] | null }[])[0]!.media ?? [];
    return media.map((item) => item.url ?? '');
  }

  async remove(): Promise<void> {
    await this.kill();
    rmSync(this.dataDir, { recursive: true, force: true });
  }
}

let proxy: FaultProxy;
beforeAll(async () => {
  proxy = await startFaultProxy(pagePort, servicesPort);
});
afterAll(async () => {
  await proxy.close();
});

async function openNightTrain(driver: JourneyDriver): Promise<void> {
  await driver.waitFor(card, 'NIGHT TRAIN');
  await driver.click(await cardWith(driver, 'NIGHT TRAIN'));
  await driver.waitFor(story);
}

const storyShown = (driver: JourneyDriver) =>
  driver.script<string>('return document.querySelector(arguments[0]).value;', story);

/** A field's whole value changed at once, as one edit (a deletion stays a deletion). */
const setField = (driver: JourneyDriver, css: string, value: string) =>
  driver.script(
    `const field = document.querySelector(arguments[0]);
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, arguments[1]);
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    css,
    value,
  );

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
    expect(
      await page.script<string[]>(
        'return Object.keys(localStorage).filter((k) => k.startsWith("keldrin.unsaved."))',
      ),
    ).toEqual([]);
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
    // Put before the good one, as another build might have left it.
    await page.script(`
      const key = Object.keys(localStorage).find((k) => k.startsWith('keldrin.unsaved.'));
      const entries = JSON.parse(localStorage.getItem(key));
      localStorage.setItem(key, JSON.stringify({ broken: { story: { text: 42 } }, ...entries }));`);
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
    // Web storage full: every write of it fails.
    await page.script(`Storage.prototype.setItem = () => {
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
      // The journal lives in the program's website data (WebKit's local storage under
      // $XDG_DATA_HOME/keldrin), which outlived the kill.
      expect(
        readdirSync(join(process.env.XDG_DATA_HOME ?? '', 'keldrin', 'localstorage')),
      ).not.toEqual([]);
      await expect.poll(() => backend.storyText(), serverWait).toBe('Typed before the crash.');
      await openNightTrain(second);
      await expect.poll(() => storyShown(second)).toBe('Typed before the crash.');
      await second.waitGone('p', notice);
    } finally {
      await second.screenshot(screenshotPath('outage-program-after-crash')).catch(() => undefined);
      await second.close();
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
