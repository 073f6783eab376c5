// A moment row written from several places at once (the owner's devices, a collaborator, the
// services' own procedures): every change moves `updated_at` on, so a write made conditional on
// the stamp it read passes over nothing; the row's changes reach those who may read it; and an
// empty moment is discarded only when the services find it empty, in one step.
import type { SupabaseClient } from '@supabase/supabase-js';
import { describe, expect, it } from 'vitest';
import { createMoment } from '../test-support/media';
import { servicesForFile, userForFile, type SignedInUser } from '../test-support/services';

const services = servicesForFile();
const owner = userForFile(services);
const friend = userForFile(services);
const outsider = userForFile(services);

const photo = (name: string) => ({ type: 'photo', url: `https://example.test/${name}.jpg` });

async function stampOf(client: SupabaseClient, id: string): Promise<string> {
  const { data, error } = await client.from('moments').select('updated_at').eq('id', id).single();
  expect(error).toBeNull();
  return (data as { updated_at: string }).updated_at;
}

async function shareWith(momentId: string, user: SignedInUser): Promise<void> {
  const invited = await owner.client.rpc('invite_collaborator', {
    p_moment_id: momentId,
    p_phone: user.phone,
  });
  expect(invited.error).toBeNull();
  const accepted = await user.client
    .from('moment_collaborators')
    .update({ status: 'accepted' })
    .eq('moment_id', momentId)
    .eq('user_id', user.userId);
  expect(accepted.error).toBeNull();
}

const conditionalMedia = (client: SupabaseClient, id: string, media: object[], since: string) =>
  client
    .from('moments')
    .update({ media, updated_at: new Date().toISOString() })
    .eq('id', id)
    .eq('updated_at', since)
    .select('media, updated_at');

describe('updated_at of a moment row', () => {
  it.each([
    ['a stamp from a clock behind', () => '2020-01-01T00:00:00.000Z'],
    ['the same stamp again', (stamp: string) => stamp],
    ['no stamp at all', undefined],
  ])('moves on with every change, even one written with %s', async (_, stampWith) => {
    const moment = await createMoment(owner.client, owner.userId);
    const before = await stampOf(owner.client, moment.id);
    const fields = stampWith ? { title: 'A', updated_at: stampWith(before) } : { title: 'A' };
    expect(
      (await owner.client.from('moments').update(fields).eq('id', moment.id)).error,
    ).toBeNull();
    const after = await stampOf(owner.client, moment.id);
    expect(Date.parse(after)).toBeGreaterThan(Date.parse(before));
  });

  it("lets a write conditional on a stale stamp pass over neither a collaborator's append nor another device's write", async () => {
    const moment = await createMoment(owner.client, owner.userId);
    await shareWith(moment.id, friend);
    const seen = await stampOf(owner.client, moment.id);

    const appended = await friend.client.rpc('append_moment_media_item', {
      p_moment_id: moment.id,
      p_item: photo('theirs'),
    });
    expect(appended.error).toBeNull();
    const stale = await conditionalMedia(owner.client, moment.id, [photo('mine')], seen);
    expect([stale.error, stale.data]).toEqual([null, []]);

    // Laid again onto what the row holds now, the write goes through once.
    const now = await stampOf(owner.client, moment.id);
    const [first, second] = await Promise.all([
      conditionalMedia(owner.client, moment.id, [photo('theirs'), photo('mine')], now),
      conditionalMedia(friend.client, moment.id, [photo('theirs'), photo('friends')], now),
    ]);
    expect([first.data?.length, second.data?.length].sort()).toEqual([0, 1]);
    const { data } = await owner.client
      .from('moments')
      .select('media')
      .eq('id', moment.id)
      .single();
    expect((data as { media: object[] }).media).toHaveLength(2);
  });
});

// A stamp as microseconds since the epoch, exact to the digits it carries (Date.parse keeps
// milliseconds only).
function micros(stamp: string): bigint {
  const match = /^(.*T\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|[+-]\d\d:?\d\d)$/.exec(stamp);
  if (!match) throw new Error(`not a stamp: ${stamp}`);
  const seconds = BigInt(Date.parse(`${match[1]}${match[3]}`)) * 1000n;
  return seconds + BigInt((match[2] ?? '').padEnd(6, '0').slice(0, 6));
}

describe('updated_at written by any writer', () => {
  // What the collaborator stamps, and what the owner's page stamps next with its own clock.
  it.each([
    ['the top of the range', '9999-12-30T23:59:59.999Z', new Date().toISOString()],
    [
      'microseconds, the page then stamping the same millisecond',
      '2030-01-01T00:00:00.123456Z',
      '2030-01-01T00:00:00.123Z',
    ],
    [
      'microseconds at the end of a second',
      '2030-01-01T00:00:00.999999Z',
      '2030-01-01T00:00:00.999Z',
    ],
    ['an offset of its own', '2030-01-01T02:00:00.5+02:00', '2030-01-01T00:00:00.500Z'],
  ])(
    "keeps moving on after a collaborator stamps %s, and the owner's writes go through",
    async (_, stamp, pageStamp) => {
      const moment = await createMoment(owner.client, owner.userId);
      await shareWith(moment.id, friend);
      const written = await friend.client
        .from('moments')
        .update({ media: [photo('theirs')], updated_at: stamp })
        .eq('id', moment.id);
      expect(written.error).toBeNull();
      const theirs = await stampOf(owner.client, moment.id);
      expect(micros(theirs)).toBeGreaterThanOrEqual(micros(stamp));

      // The owner's page writes conditional on the stamp it read: written, and the stamp moves on.
      const title = await owner.client
        .from('moments')
        .update({ title: 'HARBOUR', updated_at: pageStamp })
        .eq('id', moment.id)
        .eq('updated_at', theirs)
        .select('title, updated_at');
      expect(title.error).toBeNull();
      expect(title.data).toHaveLength(1);
      const mine = (title.data![0] as { updated_at: string }).updated_at;
      expect(micros(mine)).toBeGreaterThan(micros(theirs));
      const again = await owner.client
        .from('moments')
        .update({ title: 'HARBOUR AT DUSK' })
        .eq('id', moment.id)
        .eq('updated_at', mine)
        .select('updated_at');
      expect(again.data).toHaveLength(1);
      expect(micros((again.data![0] as { updated_at: string }).updated_at)).toBeGreaterThan(
        micros(mine),
      );
    },
  );

  it.each([
    ['past the range', '9999-12-31T23:59:59.999Z', '22008'],
    ['in the year 10000', '10000-01-01T00:00:00Z', '22008'],
    ['a word', 'soon', '22007'],
    ['a bare year', '2026', '22007'],
    ['a bare number', 12345, '22007'],
    ['a month that is not one', '2026-13-01T00:00:00Z', '22008'],
    ['a day the month lacks', '2026-02-29T00:00:00Z', '22008'],
    ['an hour that is not one', '2026-01-01T24:30:00Z', '22008'],
  ])('refuses %s as a time, as PostgreSQL does, and keeps the row', async (_, stamp, code) => {
    const moment = await createMoment(owner.client, owner.userId);
    const before = await stampOf(owner.client, moment.id);
    const { error, status } = await owner.client
      .from('moments')
      .update({ title: 'NOT A TIME', updated_at: stamp })
      .eq('id', moment.id);
    expect([status, error?.code]).toEqual([400, code]);
    const { data } = await owner.client
      .from('moments')
      .select('title, updated_at')
      .eq('id', moment.id)
      .single();
    expect(data).toEqual({ title: '', updated_at: before });
  });

  it('reads a filter on a time as a time', async () => {
    const moment = await createMoment(owner.client, owner.userId);
    const refused = await owner.client.from('moments').select('id').eq('updated_at', 'soon');
    expect([refused.status, refused.error?.code]).toEqual([400, '22007']);
    const found = await owner.client
      .from('moments')
      .select('id')
      .eq('id', moment.id)
      .eq('updated_at', await stampOf(owner.client, moment.id));
    expect(found.data).toEqual([{ id: moment.id }]);
  });
});

describe('the row feed', () => {
  it('brings a change of the row to its readers only', async () => {
    const moment = await createMoment(owner.client, owner.userId);
    await shareWith(moment.id, friend);
    const follow = (client: SupabaseClient) => {
      const rows: Array<Record<string, unknown>> = [];
      const channel = client
        .channel(`moment-row:${moment.id}`)
        .on(
          'postgres_changes',
          { event: '*', schema: 'public', table: 'moments', filter: `id=eq.${moment.id}` },
          (payload) => rows.push(payload.new as Record<string, unknown>),
        );
      const joined = new Promise<void>((done, fail) =>
        channel.subscribe((status, error) => {
          if (status === 'SUBSCRIBED') done();
          if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT')
            fail(error ?? new Error(status));
        }),
      );
      return { rows, joined, channel };
    };
    const reader = follow(owner.client);
    const stranger = follow(outsider.client);
    await Promise.all([reader.joined, stranger.joined]);

    const appended = await friend.client.rpc('append_moment_media_item', {
      p_moment_id: moment.id,
      p_item: photo('theirs'),
    });
    expect(appended.error).toBeNull();
    expect(
      (await owner.client.from('moments').update({ title: 'CABIN' }).eq('id', moment.id)).error,
    ).toBeNull();
    await expect.poll(() => reader.rows.length).toBe(2);
    expect(reader.rows[0]).toMatchObject({ id: moment.id, media: [photo('theirs')] });
    expect(reader.rows[1]).toMatchObject({ title: 'CABIN', media: [photo('theirs')] });
    expect(Date.parse(String(reader.rows[1]!.updated_at))).toBeGreaterThan(
      Date.parse(String(reader.rows[0]!.updated_at)),
    );
    expect(stranger.rows).toEqual([]);
    await owner.client.removeChannel(reader.channel);
    await outsider.client.removeChannel(stranger.channel);
  });
});

describe('discard_empty_moment', () => {
  const story = (client: SupabaseClient, id: string, text: string) =>
    client.rpc('update_moment_document', {
      p_moment_id: id,
      p_new_text: text,
      p_new_ranges: text
        ? [{ start: 0, end: [...text].length, author_id: 'a', edited_at: 'x' }]
        : [],
      p_base_version: 1,
    });

  it.each([
    ['nothing in it', async () => undefined, true],
    [
      'a title and a story of white space only',
      async (id: string) => {
        await owner.client.from('moments').update({ title: ' \u3000' }).eq('id', id);
        await story(owner.client, id, '\n\u00a0\n');
      },
      true,
    ],
    [
      'a title',
      async (id: string) =>
        void (await owner.client.from('moments').update({ title: 'X' }).eq('id', id)),
      false,
    ],
    [
      'a photo',
      async (id: string) =>
        void (await owner.client.rpc('append_moment_media_item', {
          p_moment_id: id,
          p_item: photo('p'),
        })),
      false,
    ],
    [
      'only a legacy photo',
      async (id: string) =>
        void (await owner.client
          .from('moments')
          .update({ photo_url: 'https://example.test/old.jpg' })
          .eq('id', id)),
      false,
    ],
    ['a story', async (id: string) => void (await story(owner.client, id, 'words')), false],
    [
      'an upload under way (its bytes charged, not yet appended)',
      async (id: string) =>
        void (await owner.client.rpc('adjust_moment_size', { p_moment_id: id, p_delta: 10 })),
      false,
    ],
  ])('with %s: deleted %s', async (_, put, deleted) => {
    const moment = await createMoment(owner.client, owner.userId);
    await put(moment.id);
    const { data, error } = await owner.client.rpc('discard_empty_moment', {
      p_moment_id: moment.id,
    });
    expect(error).toBeNull();
    expect(data).toEqual({ deleted });
    const row = await owner.client.from('moments').select('id').eq('id', moment.id).maybeSingle();
    expect(row.data === null).toBe(deleted);
  });

  it.each([
    ['an accepted collaborator', () => friend, 403],
    ['someone it is not shared with', () => outsider, 404],
  ])('refuses %s', async (_, who, status) => {
    const moment = await createMoment(owner.client, owner.userId);
    await shareWith(moment.id, friend);
    const { error, status: answered } = await who().client.rpc('discard_empty_moment', {
      p_moment_id: moment.id,
    });
    expect(error).not.toBeNull();
    expect(answered).toBe(status);
    expect(await stampOf(owner.client, moment.id)).toBeTruthy();
  });
});
