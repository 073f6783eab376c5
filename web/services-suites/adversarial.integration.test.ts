// What a second user, a forged or stale token, or hostile filter text can get: nothing private.
import { createHmac } from 'node:crypto';
import { beforeAll, describe, expect, it } from 'vitest';
import { createTestClient, servicesForFile, userForFile } from '../test-support/services';

const services = servicesForFile();
const alice = userForFile(services);
const mallory = userForFile(services);
let secretMoment: string;
let publicMoment: string;

function sign(claims: object, secret = services.jwtSecret, alg = 'HS256'): string {
  const part = (o: object) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const input = `${part({ alg, typ: 'JWT' })}.${part(claims)}`;
  return `${input}.${createHmac('sha256', secret).update(input).digest('base64url')}`;
}

async function rest(path: string, token: string | null, init: RequestInit = {}) {
  const headers: Record<string, string> = { apikey: services.anonKey, ...(init.headers as object) };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(`${services.backendUrl}/rest/v1/${path}`, { ...init, headers });
  const text = await res.text();
  return { status: res.status, body: text ? (JSON.parse(text) as unknown) : null };
}

beforeAll(async () => {
  const make = async (isPublic: boolean) => {
    const { data } = await alice.client
      .from('moments')
      .insert({ user_id: alice.userId, title: isPublic ? 'OPEN' : 'SECRET', is_public: isPublic })
      .select()
      .single();
    return (data as { id: string }).id;
  };
  secretMoment = await make(false);
  publicMoment = await make(true);
  await alice.client.rpc('update_moment_document', {
    p_moment_id: secretMoment,
    p_new_text: 'private story',
    p_new_ranges: [{ start: 0, end: 13, author_id: alice.userId }],
    p_base_version: 1,
  });
  await alice.client.rpc('invite_collaborator', {
    p_moment_id: secretMoment,
    p_phone: '+15559998888',
  });
});

describe('a second user', () => {
  it('reads none of the private moment, its story, people or invitations', async () => {
    const c = mallory.client;
    expect((await c.from('moments').select('*').eq('id', secretMoment)).data).toEqual([]);
    expect(
      (await c.from('moments').select('id').in('id', [secretMoment, publicMoment])).data,
    ).toEqual([{ id: publicMoment }]);
    expect(
      (await c.from('moment_text_documents').select('*').eq('moment_id', secretMoment)).data,
    ).toEqual([]);
    expect(
      (await c.from('moment_collaborators').select('*').eq('moment_id', secretMoment)).data,
    ).toEqual([]);
    expect((await c.rpc('get_my_invite_previews')).data).toEqual([]);
    const embedded = await c.from('moment_collaborators').select('moment:moments(*)');
    expect(embedded.data).toEqual([]);
  });

  it('changes and deletes nothing through tables, procedures or functions', async () => {
    const c = mallory.client;
    const update = await c
      .from('moments')
      .update({ title: 'PWNED' })
      .eq('id', secretMoment)
      .select();
    expect(update.data).toEqual([]);
    const publicUpdate = await c
      .from('moments')
      .update({ is_public: false })
      .eq('id', publicMoment)
      .select();
    expect(publicUpdate.data).toEqual([]);
    await c.from('moments').delete().eq('id', secretMoment);
    await c.from('moment_collaborators').delete().eq('moment_id', secretMoment);
    const steal = await c
      .from('moments')
      .update({ user_id: mallory.userId })
      .eq('id', publicMoment);
    expect(steal.status).toBe(403);

    const procedures: [string, object][] = [
      [
        'update_moment_document',
        { p_moment_id: secretMoment, p_new_text: '', p_new_ranges: [], p_base_version: 2 },
      ],
      ['invite_collaborator', { p_moment_id: secretMoment, p_phone: mallory.phone }],
      [
        'append_moment_media_item',
        { p_moment_id: secretMoment, p_item: { type: 'photo', url: 'x' } },
      ],
      ['adjust_moment_size', { p_moment_id: secretMoment, p_delta: -100 }],
      ['get_moment_upload_budget', { p_moment_id: secretMoment }],
    ];
    for (const [name, args] of procedures) {
      expect((await c.rpc(name, args)).error, name).not.toBeNull();
    }
    for (const name of ['cleanup-moment-media', 'duplicate-moment']) {
      const { error } = await c.functions.invoke(name, { body: { moment_id: secretMoment } });
      expect((error as { context: Response }).context.status, name).toBe(404);
    }

    const row = await alice.client.from('moments').select('*').eq('id', secretMoment).single();
    expect(row.data).toMatchObject({ title: 'SECRET', user_id: alice.userId, media: [] });
    const doc = await alice.client
      .from('moment_text_documents')
      .select('text, version')
      .eq('moment_id', secretMoment)
      .single();
    expect(doc.data).toEqual({ text: 'private story', version: 2 });
    const people = await alice.client
      .from('moment_collaborators')
      .select('phone_number')
      .eq('moment_id', secretMoment);
    expect(people.data).toEqual([{ phone_number: '+15559998888' }]);
  });
});

describe('tokens', () => {
  const claims = () => ({
    sub: alice.userId,
    role: 'authenticated',
    aud: 'authenticated',
    session_id: JSON.parse(Buffer.from(alice.accessToken.split('.')[1]!, 'base64url').toString())
      .session_id as string,
    exp: Math.floor(Date.now() / 1000) + 600,
  });

  it.each([
    ['signed with another secret', () => sign(claims(), 'x'.repeat(40))],
    ['expired', () => sign({ ...claims(), exp: Math.floor(Date.now() / 1000) - 5 })],
    ['without expiry', () => sign({ ...claims(), exp: undefined })],
    ['with alg none', () => sign(claims(), services.jwtSecret, 'none')],
    ['for a session that does not exist', () => sign({ ...claims(), session_id: 'nope' })],
    ['that is not a token', () => 'garbage'],
  ])('a token %s gets 401 and no rows', async (_name, make) => {
    const token = make();
    const res = await rest(`moments?select=*&id=eq.${secretMoment}`, token);
    expect(res.status).toBe(401);
    const user = await fetch(`${services.backendUrl}/auth/v1/user`, {
      headers: { apikey: services.anonKey, Authorization: `Bearer ${token}` },
    });
    expect([401, 403]).toContain(user.status);
  });

  it('the anonymous key sees public moments only and writes nothing', async () => {
    const anon = createTestClient(services);
    const { data } = await anon.from('moments').select('id').in('id', [secretMoment, publicMoment]);
    expect(data).toEqual([{ id: publicMoment }]);
    expect((await anon.from('profiles').select('*')).data).toEqual([]);
    const insert = await anon.from('moments').insert({ user_id: alice.userId, title: 'x' });
    expect(insert.status).toBe(401);
    expect((await anon.rpc('get_my_invite_previews')).status).toBe(401);
    const fn = await anon.functions.invoke('duplicate-moment', {
      body: { moment_id: publicMoment },
    });
    expect((fn.error as { context: Response }).context.status).toBe(401);
  });
});

describe('hostile query text', () => {
  const token = () => mallory.accessToken;

  it.each([
    `id=eq.' OR '1'='1`,
    `id=eq.x%27)%20OR%201%3D1--`,
    `id=in.("a') OR 1=1 --",b)`,
    `tags=cs.{"x\\") OR 1=1 --"}`,
    `title=eq.%25`,
    `user_id=not.eq.nobody`,
  ])('filter %s is inert', async (filter) => {
    const res = await rest(`moments?select=id&${filter}`, token());
    expect(res.status).toBe(200);
    expect((res.body as { id: string }[]).map((r) => r.id)).not.toContain(secretMoment);
  });

  it.each([
    ['unknown table', 'secrets?select=*', 404, 'PGRST205'],
    ['sqlite table outside the API', 'users?select=*', 404, 'PGRST205'],
    ['unknown column in select', 'moments?select=id,password', 400, '42703'],
    ['unknown column in filter', 'moments?select=id&password=eq.1', 400, '42703'],
    ['unknown column in order', 'moments?select=id&order=password.desc', 400, '42703'],
    ['SQL in the select list', 'moments?select=id);DROP TABLE moments;--', 400, 'PGRST100'],
    ['SQL in a filter name', 'moments?select=id&id%3D1%20OR%201=eq.1', 400, 'PGRST100'],
    ['SQL in the order', 'moments?select=id&order=id;DROP', 400, 'PGRST100'],
    ['unknown operator', 'moments?select=id&id=sql.1', 400, 'PGRST100'],
    ['bad boolean', 'moments?select=id&is_public=eq.maybe', 400, '22P02'],
    ['unknown embed', 'moments?select=id,secrets(*)', 400, 'PGRST200'],
    ['unknown procedure', 'rpc/drop_everything', 404, 'PGRST202'],
  ])('%s is a 4xx error in the client shape', async (_name, path, status, code) => {
    const res = path.startsWith('rpc/')
      ? await rest(path, token(), { method: 'POST', body: '{}' })
      : await rest(path, token());
    expect(res.status).toBe(status);
    expect(res.body).toMatchObject({ code });
    expect(res.body).toHaveProperty('message');
  });

  it('refuses an insert with an unknown column without writing anything', async () => {
    const { error, status } = await mallory.client
      .from('moments')
      .insert({ user_id: mallory.userId, 'title) VALUES (1); --': 'x' });
    expect(status).toBe(400);
    expect(error?.code).toBe('PGRST204');
    const mine = await mallory.client.from('moments').select('id').eq('user_id', mallory.userId);
    expect(mine.data).toEqual([]);
  });

  it('stores quotes and SQL-looking text as plain text', async () => {
    const title = `'); DELETE FROM moments; --"`;
    const { data } = await mallory.client
      .from('moments')
      .insert({ user_id: mallory.userId, title })
      .select()
      .single();
    expect(data?.title).toBe(title);
    const found = await mallory.client.from('moments').select('title').eq('title', title);
    expect(found.data).toEqual([{ title }]);
  });
});

describe('sizes a client chooses', () => {
  const tags = (n: number) => Array.from({ length: n }, (_, i) => `tag${i}`);

  it('keeps at most 100 tags on a moment and searches by at most 100', async () => {
    const insert = (n: number) =>
      mallory.client
        .from('moments')
        .insert({ user_id: mallory.userId, title: `TAGS ${n}`, tags: tags(n) });
    expect((await insert(100)).status).toBe(201);
    const refused = await insert(101);
    expect(refused.status).toBe(400);
    expect(refused.error?.code).toBe('23514');
    const search = (n: number) =>
      mallory.client.from('moments').select('title').contains('tags', tags(n));
    expect((await search(100)).data).toEqual([{ title: 'TAGS 100' }]);
    const tooMany = await search(101);
    expect(tooMany.status).toBe(400);
    expect(tooMany.error?.code).toBe('PGRST100');
  });

  it('orders by at most 32 items, and answers more as a client error', async () => {
    const ordered = (n: number) => {
      let query = mallory.client.from('moments').select('id');
      for (let i = 0; i < n; i++) query = query.order('title');
      return query;
    };
    expect((await ordered(32)).status).toBe(200);
    const refused = await ordered(1000);
    expect(refused.status).toBe(400);
    expect(refused.error?.code).toBe('PGRST100');
  });
});

describe('hostile bodies and query text', () => {
  const deep = '['.repeat(20_000) + ']'.repeat(20_000);

  it('refuses JSON nested past any use before storing it, and keeps serving', async () => {
    const c = mallory.client;
    const { data: mine } = await c
      .from('moments')
      .insert({ user_id: mallory.userId, title: 'DEEP', is_public: true })
      .select()
      .single();
    const id = (mine as { id: string }).id;
    const writes: [string, RequestInit][] = [
      ['moments', { method: 'POST', body: `{"title":"x","media":${deep}}` }],
      [`moments?id=eq.${id}`, { method: 'PATCH', body: `{"media":${deep}}` }],
      [
        'rpc/append_moment_media_item',
        {
          method: 'POST',
          body: `{"p_moment_id":"${id}","p_item":{"type":"photo","url":"u","x":${deep}}}`,
        },
      ],
    ];
    for (const [path, init] of writes) {
      const res = await rest(path, mallory.accessToken, {
        ...init,
        headers: { 'Content-Type': 'application/json' },
      });
      expect(res.status, path).toBe(400);
      expect(res.body, path).toMatchObject({ code: 'PGRST102' });
    }
    const anon = createTestClient(services);
    const read = await anon.from('moments').select('title, media').eq('id', id).single();
    expect(read.data).toEqual({ title: 'DEEP', media: [] });
  });

  it('pages with range() and refuses filter text that is not UTF-8', async () => {
    const c = mallory.client;
    for (const title of ['R1', 'R2', 'R3']) {
      await c.from('moments').insert({ user_id: mallory.userId, title });
    }
    // range() sends offset before limit.
    const all = await c.from('moments').select('title').order('title');
    const ranged = await c.from('moments').select('title').order('title').range(1, 2);
    expect(ranged.error).toBeNull();
    expect(ranged.data).toEqual(all.data!.slice(1, 3));
    const bad = await rest('moments?select=id&id=in.(%FF,%C3)', mallory.accessToken);
    expect(bad.status).toBe(400);
    expect(bad.body).toMatchObject({ code: 'PGRST100' });
  });
});
