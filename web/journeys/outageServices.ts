// The services of the outage journeys, behind a fault proxy at the port the build's page and
// program call: seeded once, on one data folder that outlives kills and starts, and the steps
// that reach the moment the journeys type into.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { SupabaseClient } from '@supabase/supabase-js';
import {
  settingsFile,
  signIn,
  startServices,
  type RunningServices,
} from '../test-support/services.ts';
import type { JourneyDriver } from './drivers.ts';
import { card, cardWith } from './steps.ts';
import { demo } from './support.ts';

export const story = '[aria-label="Story"]';
export const title = '[aria-label="Title"]';
export const notice = 'Not saved yet — retrying';
/** The port the build's page and program call; the proxy sits there, the services behind. */
export const pagePort = Number(
  new URL(
    (JSON.parse(readFileSync(settingsFile(), 'utf8')) as { backend: { url: string } }).backend.url,
  ).port,
);
export const servicesPort = pagePort + 10;
/** Long enough for the notice and for a save on the longest backoff these cases reach. */
export const serverWait = { timeout: 45_000, interval: 250 };

/** Seeded services behind the proxy, on one data folder that outlives kills and starts. */
export class Backend {
  private running: RunningServices | undefined;
  private readonly dataDir = mkdtempSync(join(tmpdir(), 'keldrin-outage-'));
  private client: SupabaseClient | undefined;
  momentId = '';
  userId = '';

  /** Starts the services unless they run already (a retried test may find them either way). */
  async start(seed = false): Promise<void> {
    if (this.running) return;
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

  async storyText(momentId = this.momentId): Promise<string | undefined> {
    const { data } = await this.client!.from('moment_text_documents')
      .select('text')
      .eq('moment_id', momentId);
    return (data as { text: string }[] | null)?.[0]?.text;
  }

  async title(momentId = this.momentId): Promise<string | undefined> {
    const { data } = await this.client!.from('moments').select('title').eq('id', momentId);
    return (data as { title: string }[] | null)?.[0]?.title;
  }

  /** The id of the person's moment of this title. */
  async momentIdOf(title: string): Promise<string> {
    const { data } = await this.client!.from('moments')
      .select('id')
      .eq('user_id', this.userId)
      .eq('title', title);
    return (data as { id: string }[])[0]!.id;
  }

  /** Saves the story from another device of the same person, onto the current version. */
  async saveStoryElsewhere(text: string): Promise<void> {
    const { data } = await this.client!.from('moment_text_documents')
      .select('version')
      .eq('moment_id', this.momentId);
    const version = (data as { version: number }[] | null)?.[0]?.version ?? 0;
    const { error } = await this.client!.rpc('update_moment_document', {
      p_moment_id: this.momentId,
      p_new_text: text,
      p_new_ranges: [
        {
          start: 0,
          end: [...text].length,
          author_id: this.userId,
          edited_at: new Date().toISOString(),
        },
      ],
      p_base_version: version,
    });
    if (error) throw new Error(`the other device's save failed: ${error.message}`);
  }

  /** Ends a session at the server, as a sign-out elsewhere or a refused renewal does. */
  async endSession(accessToken: string): Promise<void> {
    const reply = await fetch(`${this.running!.backendUrl}/auth/v1/logout?scope=local`, {
      method: 'POST',
      headers: { apikey: this.running!.anonKey, Authorization: `Bearer ${accessToken}` },
    });
    if (!reply.ok) throw new Error(`the session was not ended: ${reply.status}`);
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

export async function openNightTrain(driver: JourneyDriver): Promise<void> {
  await driver.waitFor(card, 'NIGHT TRAIN');
  await driver.click(await cardWith(driver, 'NIGHT TRAIN'));
  await driver.waitFor(story);
}

export const storyShown = (driver: JourneyDriver) =>
  driver.script<string>('return document.querySelector(arguments[0]).value;', story);
