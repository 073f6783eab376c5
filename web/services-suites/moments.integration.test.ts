// The moment and story document calls of the page's data layer, made with the real client
// library exactly as the page makes them.
import { spawnSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import {
  servicesBinary,
  servicesForFile,
  settingsFile,
  type SignedInUser,
  signIn,
  startServices,
  uniquePhone,
  userForFile,
} from '../test-support/services';
import { createMoment, newMomentRow } from '../test-support/media';

const services = servicesForFile();
const owner = userForFile(services);
const other = userForFile(services);

async function invoke(user: SignedInUser, name: string, body: object) {
  return user.client.functions.invoke(name, { body });
}

describe('createMoment', () => {
  it('inserts the new-moment row and returns it with the backend columns', async () => {
    const row = await createMoment(owner.client, owner.userId);
    expect(row).toMatchObject({
      user_id: owner.userId,
      title: '',
      body: null,
      photo_url: null,
      photo_urls: [],
      media: [],
      tags: [],
      is_public: false,
      is_archived: false,
      text_variant: 'sand',
      blocks: [],
    });
    expect(typeof row.id).toBe('string');
    expect(row.created_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('refuses a row for another user', async () => {
    const { error, status } = await owner.client
      .from('moments')
      .insert(newMomentRow(other.userId))
      .select()
      .single();
    expect(status).toBe(403);
    expect(error?.code).toBe('42501');
  });
});

describe('listOwnedMoments', () => {
  it('filters by owner, archive flag and tag, newest first', async () => {
    const user = await signIn(services, uniquePhone());
    const a = await createMoment(user.client, user.userId, { tags: ['trip', 'b c'] });
    const b = await createMoment(user.client, user.userId, { tags: ['trip'] });
    const archived = await createMoment(user.client, user.userId, { is_archived: true });
    await createMoment(owner.client, owner.userId, { tags: ['trip'] });

    const list = async (archivedFlag: boolean, tag?: string) => {
      let query = user.client
        .from('moments')
        .select('*')
        .eq('user_id', user.userId)
        .eq('is_archived', archivedFlag);
      if (tag) query = query.contains('tags', [tag]);
      const { data, error } = await query.order('created_at', { ascending: false });
      expect(error).toBeNull();
      return (data ?? []).map((m) => m.id as string);
    };
    expect(await list(false)).toEqual([b.id, a.id]);
    expect(await list(true)).toEqual([archived.id]);
    expect(await list(false, 'trip')).toEqual([b.id, a.id]);
    expect(await list(false, 'b c')).toEqual([a.id]);
    expect(await list(false, 'none')).toEqual([]);
  });
});

describe('loadMoment and updateMoment', () => {
  it('reads exactly one row and fails with PGRST116 when there is none', async () => {
    const row = await createMoment(owner.client, owner.userId);
    const one = await owner.client.from('moments').select('*').eq('id', row.id).single();
    expect(one.data?.id).toBe(row.id);
    const none = await owner.client.from('moments').select('*').eq('id', 'missing').single();
    expect(none.status).toBe(406);
    expect(none.error?.code).toBe('PGRST116');
  });

  it('updates the fields and returns the changed row', async () => {
    const row = await createMoment(owner.client, owner.userId);
    const updatedAt = new Date().toISOString();
    const media = [{ type: 'photo', url: 'http://x/a.jpg', bytes: 10, uploader_id: owner.userId }];
    const { data, error } = await owner.client
      .from('moments')
      .update({ title: 'HELLO', media, photo_url: 'http://x/a.jpg', updated_at: updatedAt })
      .eq('id', row.id)
      .select()
      .single();
    expect(error).toBeNull();
    expect(data).toMatchObject({ title: 'HELLO', media, photo_url: 'http://x/a.jpg' });
    expect(data?.updated_at).toBe(updatedAt);
  });

  it('lets an accepted collaborator write the media list but not the title', async () => {
    const row = await createMoment(owner.client, owner.userId);
    const invited = await owner.client.rpc('invite_collaborator', {
      p_moment_id: row.id,
      p_phone: other.phone,
    });
    expect(invited.error).toBeNull();
    await other.client
      .from('moment_collaborators')
      .update({ status: 'accepted' })
      .eq('moment_id', row.id)
      .eq('user_id', other.userId);

    const media = [{ type: 'photo', url: 'http://x/b.jpg' }];
    const ok = await other.client
      .from('moments')
      .update({ media, photo_urls: ['http://x/b.jpg'], updated_at: new Date().toISOString() })
      .eq('id', row.id)
      .select()
      .single();
    expect(ok.error).toBeNull();
    expect(ok.data?.media).toEqual(media);

    const refused = await other.client
      .from('moments')
      .update({ title: 'MINE NOW' })
      .eq('id', row.id)
      .select()
      .single();
    expect(refused.error?.code).toBe('PGRST116');
  });
});

describe('listSavedMoments', () => {
  it('embeds the saved moment through moment_id, newest save first', async () => {
    const seeded = await startServices({ seed: true });
    try {
      const ben = await signIn(seeded, '+15550100002');
      const { data, error } = await ben.client
        .from('saved_moments')
        .select('saved_at, moments:moment_id(*)')
        .eq('user_id', ben.userId)
        .order('saved_at', { ascending: false });
      expect(error).toBeNull();
      expect(data).toHaveLength(1);
      const saved = data![0] as unknown as { saved_at: string; moments: { title: string } };
      expect(saved.moments.title).toBe('NIGHT TRAIN');
    } finally {
      await seeded.stop();
    }
  });
});

describe('story documents', () => {
  it('tells a client whose reply was lost that its very attempt was stored, by its id', async () => {
    const row = await createMoment(owner.client, owner.userId);
    const save = (text: string, base: number, attempt?: string) =>
      owner.client.rpc('update_moment_document', {
        p_moment_id: row.id,
        p_new_text: text,
        p_new_ranges: [
          { start: 0, end: [...text].length, author_id: owner.userId, edited_at: 't' },
        ],
        p_base_version: base,
        ...(attempt ? { p_attempt_id: attempt } : {}),
      });
    expect((await save('mine', 1, 'attempt-a')).data).toMatchObject({ ok: true, version: 2 });
    // Someone else builds on it; the reply of the first was lost, so it goes again.
    expect((await save('mine, then theirs', 2, 'attempt-b')).data).toMatchObject({ ok: true });
    expect((await save('mine', 1, 'attempt-a')).data).toMatchObject({
      code: 'version_conflict',
      version: 3,
      attempt_version: 2,
    });
    // Another attempt, never stored, and one without an id: nothing is claimed for them.
    for (const attempt of ['attempt-c', undefined]) {
      const { data } = await save('other', 1, attempt);
      expect(data).toMatchObject({ code: 'version_conflict' });
      expect(data).not.toHaveProperty('attempt_version');
    }
    expect((await save('x', 3, 'a'.repeat(65))).status).toBe(400);
  });

  it("remembers a save whose reply was lost however many saves the person's other desktop makes", async () => {
    const row = await createMoment(owner.client, owner.userId);
    // The same person signed in on another desktop: a session of its own.
    const desk = await signIn(services, owner.phone);
    const save = (user: SignedInUser, text: string, base: number, attempt: string) =>
      user.client.rpc('update_moment_document', {
        p_moment_id: row.id,
        p_new_text: text,
        p_new_ranges: [
          { start: 0, end: [...text].length, author_id: owner.userId, edited_at: 't' },
        ],
        p_base_version: base,
        p_attempt_id: attempt,
      });
    expect((await save(owner, 'typed here', 1, 'lost-reply')).data).toMatchObject({
      ok: true,
      version: 2,
    });
    const deskSaves = 1001;
    for (let version = 2; version < 2 + deskSaves; version += 1) {
      const { data } = await save(desk, `typed there ${version}`, version, `desk-${version}`);
      expect(data).toMatchObject({ ok: true });
    }
    // Sent again unchanged: told it was stored, so the page does not store it a second time.
    expect((await save(owner, 'typed here', 1, 'lost-reply')).data).toMatchObject({
      code: 'version_conflict',
      version: 2 + deskSaves,
      attempt_version: 2,
    });
    // Each writer is remembered for its own latest saves: the other desktop's first is gone.
    const { data } = await save(desk, 'typed there 2', 2, 'desk-2');
    expect(data).toMatchObject({ code: 'version_conflict' });
    expect(data).not.toHaveProperty('attempt_version');
  });

  it('reads no row for a new moment, then saves on the current version only', async () => {
    const row = await createMoment(owner.client, owner.userId);
    const read = () =>
      owner.client
        .from('moment_text_documents')
        .select('moment_id, text, attribution_ranges, version, updated_at')
        .eq('moment_id', row.id)
        .maybeSingle();
    expect((await read()).data).toBeNull();

    // "a😀b": three code points, four UTF-16 units.
    const ranges = [
      { start: 0, end: 3, author_id: owner.userId, edited_at: '2026-01-01T00:00:00.000Z', x: 1 },
    ];
    const save = (text: string, r: object[], base: number) =>
      owner.client.rpc('update_moment_document', {
        p_moment_id: row.id,
        p_new_text: text,
        p_new_ranges: r,
        p_base_version: base,
      });
    const first = await save('a😀b', ranges, 1);
    expect(first.error).toBeNull();
    expect(first.data).toEqual({ ok: true, version: 2, attribution_ranges: ranges });

    const stale = await save('zzz', [], 1);
    expect(stale.data).toMatchObject({
      ok: false,
      code: 'version_conflict',
      text: 'a😀b',
      version: 2,
      attribution_ranges: ranges,
    });

    const doc = (await read()).data;
    expect(doc).toMatchObject({ text: 'a😀b', version: 2, attribution_ranges: ranges });

    const beyond = await save('ab', [{ start: 0, end: 3 }], 2);
    expect(beyond.status).toBe(400);
  });

  it('keeps the start of the story in moments.body with every accepted save', async () => {
    const row = await createMoment(owner.client, owner.userId);
    const body = async () =>
      (await owner.client.from('moments').select('body').eq('id', row.id).single()).data?.body;
    const save = (text: string, base: number) =>
      owner.client.rpc('update_moment_document', {
        p_moment_id: row.id,
        p_new_text: text,
        p_new_ranges: text === '' ? [] : [{ start: 0, end: [...text].length }],
        p_base_version: base,
      });
    const lines = Array.from({ length: 30 }, (_, n) => `line ${n}`);
    const cases: Array<[string, string]> = [
      ['a😀b', 'a😀b'],
      // A card shows twenty lines at most …
      [lines.join('\n'), lines.slice(0, 20).join('\n')],
      // … and 1200 characters at most, never half a character.
      ['😀'.repeat(1500), '😀'.repeat(1200)],
      ['', ''],
    ];
    let version = 1;
    for (const [text, kept] of cases) {
      expect((await save(text, version)).data).toMatchObject({ ok: true });
      version += 1;
      expect(await body()).toBe(kept);
    }
    // A refused save leaves it as the last accepted one left it.
    await save('accepted', version);
    expect((await save('refused', version)).data).toMatchObject({ code: 'version_conflict' });
    expect(await body()).toBe('accepted');
  });

  it('seeds text moments with their story in body', async () => {
    const seeded = await startServices({ seed: true });
    // Every later run of the seed prints the accounts the way a person types the numbers.
    const again = spawnSync(
      servicesBinary(),
      ['--settings', settingsFile(), '--data', seeded.dataDir, 'seed'],
      { encoding: 'utf8' },
    );
    expect(again.status).toBe(0);
    expect(again.stdout).toContain('  555 010 0001  Ava Lindqvist\n');
    expect(again.stdout).toContain('[otp] sign-in code for');
    try {
      const ava = await signIn(seeded, '+15550100001');
      const { data } = await ava.client
        .from('moments')
        .select('title, body')
        .eq('title', 'SUNDAY MARKET')
        .single();
      expect(data?.body).toBe('Figs, too many lemons, and a dog that followed us home.');
    } finally {
      await seeded.stop();
    }
  });

  it('refuses a story save by anyone but the owner', async () => {
    const row = await createMoment(owner.client, owner.userId, { is_public: true });
    const { error } = await other.client.rpc('update_moment_document', {
      p_moment_id: row.id,
      p_new_text: 'x',
      p_new_ranges: [{ start: 0, end: 1 }],
      p_base_version: 1,
    });
    expect(error?.message).toContain('not_owner');
  });
});

describe('media and upload budget', () => {
  it('appends items, replaces a repeated one, and keeps the used bytes', async () => {
    const row = await createMoment(owner.client, owner.userId);
    const video = { type: 'video', video_uid: 'a'.repeat(32), status: 'processing', bytes: 5 };
    for (const item of [{ type: 'photo', url: 'http://x/1.jpg' }, video, video]) {
      const { error } = await owner.client.rpc('append_moment_media_item', {
        p_moment_id: row.id,
        p_item: item,
      });
      expect(error).toBeNull();
    }
    const { data } = await owner.client.from('moments').select('media').eq('id', row.id).single();
    expect(data?.media).toHaveLength(2);

    const budget = await owner.client.rpc('get_moment_upload_budget', { p_moment_id: row.id });
    expect(budget.data).toMatchObject({ current_bytes: 0 });
    expect(budget.data.max_bytes).toBeGreaterThan(0);
    const adjusted = await owner.client.rpc('adjust_moment_size', {
      p_moment_id: row.id,
      p_delta: 1500,
    });
    expect(adjusted.data).toBe(1500);
    const after = await owner.client.rpc('get_moment_upload_budget', { p_moment_id: row.id });
    expect(after.data.current_bytes).toBe(1500);
  });

  it('refuses media and budget calls from people who only read the moment', async () => {
    const row = await createMoment(owner.client, owner.userId, { is_public: true });
    for (const [name, args] of [
      ['append_moment_media_item', { p_moment_id: row.id, p_item: { type: 'photo', url: 'u' } }],
      ['adjust_moment_size', { p_moment_id: row.id, p_delta: 1 }],
      ['get_moment_upload_budget', { p_moment_id: row.id }],
    ] as const) {
      const { error } = await other.client.rpc(name, args);
      expect(error, name).not.toBeNull();
    }
  });
});

describe('server functions', () => {
  it('duplicate-moment returns a copy owned by the caller with the story', async () => {
    const row = await createMoment(owner.client, owner.userId, { title: 'ORIGINAL', tags: ['t'] });
    await owner.client.rpc('update_moment_document', {
      p_moment_id: row.id,
      p_new_text: 'hi',
      p_new_ranges: [{ start: 0, end: 2, author_id: owner.userId }],
      p_base_version: 1,
    });
    const { data, error } = await invoke(owner, 'duplicate-moment', { moment_id: row.id });
    expect(error).toBeNull();
    const copy = (data as { moment: Record<string, unknown> }).moment;
    expect(copy).toMatchObject({ title: 'ORIGINAL', tags: ['t'], user_id: owner.userId });
    expect(copy.id).not.toBe(row.id);
    const doc = await owner.client
      .from('moment_text_documents')
      .select('text, version')
      .eq('moment_id', copy.id as string)
      .maybeSingle();
    expect(doc.data).toEqual({ text: 'hi', version: 1 });
  });

  it('cleanup-moment-media answers 404 for a moment that is not the caller’s', async () => {
    const row = await createMoment(owner.client, owner.userId, { is_public: true });
    const refused = await invoke(other, 'cleanup-moment-media', { moment_id: row.id });
    expect((refused.error as { context: Response }).context.status).toBe(404);
    const missing = await invoke(owner, 'cleanup-moment-media', { moment_id: 'nope' });
    expect((missing.error as { context: Response }).context.status).toBe(404);
    const ok = await invoke(owner, 'cleanup-moment-media', { moment_id: row.id });
    expect(ok.error).toBeNull();

    const { error } = await owner.client.from('moments').delete().eq('id', row.id);
    expect(error).toBeNull();
    const gone = await owner.client.from('moments').select('id').eq('id', row.id);
    expect(gone.data).toEqual([]);
  });

  it('stream-sign gives tokens only for videos of moments the caller may read', async () => {
    const uid = 'b'.repeat(32);
    const hiddenUid = 'c'.repeat(32);
    const mine = await createMoment(owner.client, owner.userId, {
      media: [
        { type: 'video', video_uid: uid },
        { type: 'photo', url: 'p' },
      ],
    });
    const theirs = await createMoment(other.client, other.userId, {
      media: [{ type: 'video', video_uid: hiddenUid }],
    });
    const { data, error } = await invoke(owner, 'stream-sign', {
      moment_ids: [mine.id, theirs.id],
    });
    expect(error).toBeNull();
    const reply = data as { tokens: Record<string, string>; expires_at: string };
    expect(Object.keys(reply.tokens)).toEqual([uid]);
    expect(Date.parse(reply.expires_at)).toBeGreaterThan(Date.now());

    const tooMany = await invoke(owner, 'stream-sign', {
      moment_ids: Array.from({ length: 201 }, (_, i) => `m${i}`),
    });
    expect((tooMany.error as { context: Response }).context.status).toBe(400);
  });

  it.each(['detect-photo-faces', 'index-media'])('%s is accepted', async (name) => {
    const { error } = await invoke(owner, name, { moment_id: 'any', photo_url: 'http://x/p.jpg' });
    expect(error).toBeNull();
  });
});
