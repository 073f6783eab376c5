// The largest real use that the services' bounds are made for (README, "Limits of
// keldrin-services"), through the page's own calls and the real client library: a person with
// 5,000 moments of 30 photos and a 2,000-character story each opens the program, and a story of
// 100,000 characters typed key by key (one author range per key) is saved, read back and fed to
// an editor that has the moment open. The time each step takes and the services' memory are
// printed; they are measured here, never asserted.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { actAs, testUserForFile } from '../test-support/dataLayer';
import { actAsClient } from '../test-support/backendProxy';
import { servicesForFile, signIn, uniquePhone } from '../test-support/services';
import { createMomentSource } from './momentSource';
import { saveMomentDocument } from './documents';
import {
  LISTING_PAGE_ROWS,
  createMoment,
  listOwnedMoments,
  loadMoment,
  newMomentRow,
} from './moments';
import type { AttributionRange, PhotoItem } from '../backend/records';

vi.mock('../backend/client.ts', () => import('../test-support/backendProxy.ts'));

const MOMENTS = 5000;
const PHOTOS = 30;
const STORY_CHARACTERS = 2000;
const LONG_STORY_CHARACTERS = 100_000;

const services = servicesForFile();
const person = testUserForFile(services);

const figures: string[] = [];
async function timed<T>(what: string, run: () => Promise<T>): Promise<T> {
  const started = performance.now();
  const result = await run();
  figures.push(`${what}: ${((performance.now() - started) / 1000).toFixed(2)} s`);
  return result;
}

function servicesMemory(): string {
  const status = readFileSync(`/proc/${services.pid}/status`, 'utf8');
  const field = (name: string) =>
    /(\d+) kB/.exec(status.split('\n').find((l) => l.startsWith(name)) ?? '')?.[1];
  return `RSS ${Number(field('VmRSS')) >> 10} MiB, peak ${Number(field('VmHWM')) >> 10} MiB`;
}

const sentence =
  'We walked down to the harbour before the ferry came in, and the light went gold. ';
const storyOf = (length: number) =>
  sentence.repeat(Math.ceil(length / sentence.length)).slice(0, length);

// A photo as the page stores it (photoUpload.ts): its public address, size, uploader, capture
// time and BlurHash.
function photo(userId: string, n: number): PhotoItem {
  const name = `${1765000000000 + n}_${n}_${randomUUID().slice(0, 6)}.jpg`;
  return {
    type: 'photo',
    url: `${services.backendUrl}/storage/v1/object/public/moment-photos/${userId}/${name}`,
    bytes: 1_800_000 + n,
    uploader_id: userId,
    taken_at: new Date(Date.UTC(2024, 4, 1) + n * 60_000).toISOString(),
    blurhash: 'LEHV6nWB2yk8pyo0adR*.7kCMdnj',
  };
}

function filledMoment(userId: string, n: number) {
  const media = Array.from({ length: PHOTOS }, (_, i) => photo(userId, n * PHOTOS + i));
  return {
    ...newMomentRow(userId),
    title: `DAY ${n}`,
    body: storyOf(STORY_CHARACTERS),
    media,
    photo_url: media[0]!.url,
    photo_urls: media.map((item) => item.url),
  };
}

/** Stores `count` filled moments of the client's user through the table, as a phone would. */
async function insertMoments(client: SupabaseClient, userId: string, count: number): Promise<void> {
  for (let first = 0; first < count; first += 50) {
    const rows = Array.from({ length: Math.min(50, count - first) }, (_, i) =>
      filledMoment(userId, first + i),
    );
    const { error } = await client.from('moments').insert(rows);
    if (error) throw new Error(`seeding: ${JSON.stringify(error)}`);
  }
}

/**
 * Stores `count` filled moments straight into the services' database (years of use are set up
 * in seconds this way), each made a millisecond after the one before.
 */
function seedMoments(userId: string, count: number): void {
  const quote = (value: string) => `'${value.replaceAll("'", "''")}'`;
  const made = Date.UTC(2023, 0, 1);
  const values = Array.from({ length: count }, (_, n) => {
    const row = filledMoment(userId, n);
    const at = new Date(made + n * 60_000).toISOString();
    return `(${[
      randomUUID(),
      userId,
      row.title,
      row.body,
      row.photo_url,
      JSON.stringify(row.photo_urls),
      JSON.stringify(row.media),
      at,
      at,
    ]
      .map(quote)
      .join(', ')})`;
  });
  execFileSync('sqlite3', [join(services.dataDir, 'keldrin.db')], {
    input:
      '.timeout 30000\nBEGIN;\nINSERT INTO moments(id, user_id, title, body, photo_url, photo_urls, ' +
      `media, created_at, updated_at) VALUES\n${values.join(',\n')};\nCOMMIT;\n`,
    maxBuffer: 1 << 20,
  });
}

/** A story typed one key at a time: every key its own range, stamped a moment later. */
function typedKeyByKey(length: number, author: string) {
  const text = storyOf(length);
  const start = Date.UTC(2026, 0, 5, 9);
  const ranges: AttributionRange[] = Array.from({ length }, (_, i) => ({
    start: i,
    end: i + 1,
    author_id: author,
    edited_at: new Date(start + i * 180).toISOString(),
  }));
  return { text, ranges };
}

beforeAll(async () => {
  await timed(`seeding ${MOMENTS} moments of ${PHOTOS} photos`, async () =>
    seedMoments(person.userId, MOMENTS),
  );
}, 120_000);

afterAll(() => {
  figures.push(`keldrin-services: ${servicesMemory()}`);
  console.log(`[real use]\n  ${figures.join('\n  ')}`);
});

describe('the largest real use', () => {
  it('lists 5,000 moments of 30 photos and a long story each, as the main window reads them', async () => {
    actAs(person);
    const listing = await timed('listing 5,000 moments (the moment source)', () =>
      createMomentSource(person.userId).list(),
    );
    expect(listing.moments).toHaveLength(MOMENTS);
    expect(new Set(listing.moments.map((moment) => moment.id)).size).toBe(MOMENTS);
    expect(listing.moments.every((moment) => moment.media.length === PHOTOS)).toBe(true);
    const times = listing.moments.map((moment) => Date.parse(moment.created_at));
    expect(times).toEqual([...times].sort((a, b) => b - a));
  });

  it('saves a 100,000-character story typed key by key, reads it back and feeds it to an open editor', async () => {
    actAs(person);
    const moment = await createMoment(newMomentRow(person.userId));
    await loadMoment(moment.id); // the creation cache answers the first load
    const fed: Array<{ text: string; attribution_ranges: unknown[]; version: number }> = [];
    const channel = person.client.channel(`moment-text:${moment.id}`).on(
      'postgres_changes',
      {
        event: '*',
        schema: 'public',
        table: 'moment_text_documents',
        filter: `moment_id=eq.${moment.id}`,
      },
      (payload) => fed.push(payload.new as (typeof fed)[number]),
    );
    await new Promise<void>((done, fail) =>
      channel.subscribe((status, error) => {
        if (status === 'SUBSCRIBED') done();
        if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') fail(error ?? new Error(status));
      }),
    );

    const typed = typedKeyByKey(LONG_STORY_CHARACTERS, person.userId);
    const saved = await timed('saving the 100,000-character story (100,000 ranges)', () =>
      saveMomentDocument({
        momentId: moment.id,
        text: typed.text,
        ranges: typed.ranges,
        baseVersion: 1,
        attemptId: randomUUID(),
      }),
    );
    expect(saved).toMatchObject({ ok: true, version: 2 });
    expect(saved.attribution_ranges).toHaveLength(LONG_STORY_CHARACTERS);

    const loaded = await timed('opening the moment with that story', () => loadMoment(moment.id));
    expect(loaded.document?.text).toBe(typed.text);
    expect(loaded.document?.attribution_ranges).toHaveLength(LONG_STORY_CHARACTERS);

    // One key more, saved on top of the long story.
    const text = `${typed.text}!`;
    const ranges = [
      ...typed.ranges,
      {
        ...typed.ranges.at(-1)!,
        start: LONG_STORY_CHARACTERS,
        end: LONG_STORY_CHARACTERS + 1,
        edited_at: new Date().toISOString(),
      },
    ];
    const again = await timed('saving one key more', () =>
      saveMomentDocument({
        momentId: moment.id,
        text,
        ranges,
        baseVersion: 2,
        attemptId: randomUUID(),
      }),
    );
    expect(again).toMatchObject({ ok: true, version: 3 });

    // A whole document of that size is a reply to one request, and a row change on the feed.
    await expect.poll(() => fed.length, { timeout: 60_000, interval: 100 }).toBe(2);
    expect(fed[1]!.version).toBe(3);
    expect(fed[1]!.attribution_ranges).toHaveLength(LONG_STORY_CHARACTERS + 1);
    await person.client.removeChannel(channel);
  });
});

describe('a listing read in pages', () => {
  it.each([
    ['deleted', 'every other moment once'],
    ['made', 'every moment once'],
  ])('passes over no moment when one is %s between its pages: %s', async (change) => {
    // A person of their own, whose client lets the test act between the pages it reads.
    const signedIn = await signIn(services, uniquePhone());
    let between: ((address: string) => Promise<void>) | undefined;
    const client = createClient(services.backendUrl, services.anonKey, {
      auth: { autoRefreshToken: false, persistSession: false, detectSessionInUrl: false },
      realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
      global: {
        fetch: async (input, init) => {
          const reply = await fetch(input, init);
          await between?.(String(input instanceof Request ? input.url : input));
          return reply;
        },
      },
    });
    await client.auth.setSession({
      access_token: signedIn.accessToken,
      refresh_token: signedIn.refreshToken,
    });
    const count = LISTING_PAGE_ROWS * 2 + 50;
    await insertMoments(client, signedIn.userId, count);
    actAsClient(client);
    const before = (await listOwnedMoments(signedIn.userId)).map((moment) => moment.id);
    expect(before).toHaveLength(count);

    // After the first page, a moment on it deleted (every later one moves up a place), or a
    // new one made (every one moves down).
    between = async (address) => {
      if (!address.includes('/rest/v1/moments?')) return;
      between = undefined;
      const { error } =
        change === 'deleted'
          ? await client.from('moments').delete().eq('id', before[10]!)
          : await client.from('moments').insert(newMomentRow(signedIn.userId));
      expect(error).toBeNull();
    };
    const listed = (await listOwnedMoments(signedIn.userId)).map((moment) => moment.id);
    expect(between).toBeUndefined();
    expect(new Set(listed).size).toBe(listed.length);
    const kept = change === 'deleted' ? before.filter((id) => id !== before[10]) : before;
    expect(listed).toEqual(expect.arrayContaining(kept));
  });
});
