// The realtime feed of story documents, through the real client library's channels.
import type { RealtimePostgresChangesPayload, SupabaseClient } from '@supabase/supabase-js';
import { describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { createMoment } from '../test-support/media';
import { servicesForFile, signIn, userForFile, type SignedInUser } from '../test-support/services';

type DocumentRow = {
  moment_id: string;
  text: string;
  attribution_ranges: unknown;
  version: number;
};
type Change = RealtimePostgresChangesPayload<DocumentRow>;

const services = servicesForFile();
const owner = userForFile(services);
const outsider = userForFile(services);

/** Subscribes as the page does and collects the changes; resolves once SUBSCRIBED. */
async function follow(client: SupabaseClient, momentId: string) {
  const changes: Change[] = [];
  const waiters: Array<() => void> = [];
  const channel = client.channel(`moment-text:${momentId}`).on(
    'postgres_changes',
    {
      event: '*',
      schema: 'public',
      table: 'moment_text_documents',
      filter: `moment_id=eq.${momentId}`,
    },
    (payload: Change) => {
      changes.push(payload);
      waiters.splice(0).forEach((wake) => wake());
    },
  );
  await new Promise<void>((done, fail) =>
    channel.subscribe((status, error) => {
      if (status === 'SUBSCRIBED') done();
      if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') fail(error ?? new Error(status));
    }),
  );
  const next = async (): Promise<Change> => {
    while (changes.length === 0) await new Promise<void>((wake) => waiters.push(wake));
    return changes.shift()!;
  };
  return { channel, changes, next };
}

const save = (client: SupabaseClient, momentId: string, text: string, base: number) =>
  client.rpc('update_moment_document', {
    p_moment_id: momentId,
    p_new_text: text,
    p_new_ranges: [{ start: 0, end: [...text].length, author_id: 'a', edited_at: 'now' }],
    p_base_version: base,
  });

const socketUrl = () =>
  `${services.backendUrl.replace('http', 'ws')}/realtime/v1/websocket?apikey=${services.anonKey}&vsn=2.0.0`;

/** A raw socket of the feed, as a client that keeps a token and sends what it likes. */
function open(url: string): Promise<{ socket: WebSocket; next: () => Promise<unknown[]> }> {
  const socket = new WebSocket(url);
  const frames: unknown[][] = [];
  const waiters: Array<() => void> = [];
  socket.on('message', (data) => {
    frames.push(JSON.parse(String(data)) as unknown[]);
    waiters.splice(0).forEach((wake) => wake());
  });
  const next = async () => {
    while (frames.length === 0) await new Promise<void>((wake) => waiters.push(wake));
    return frames.shift()!;
  };
  return new Promise((done, fail) => {
    socket.once('open', () => done({ socket, next }));
    socket.once('error', fail);
  });
}

describe('story feed', () => {
  it('brings each saved change to a reader, and nothing to one without access', async () => {
    const moment = await createMoment(owner.client, owner.userId);
    const own = await createMoment(outsider.client, outsider.userId);
    const reader = await signIn(services, owner.phone); // the owner on a second device
    const follower = await follow(reader.client, moment.id);
    const stranger = await follow(outsider.client, moment.id);
    const strangerOwn = await follow(outsider.client, own.id);

    expect((await save(owner.client, moment.id, 'a😀b', 1)).error).toBeNull();
    const first = await follower.next();
    expect(first.eventType).toBe('INSERT');
    expect(first.new).toMatchObject({ moment_id: moment.id, text: 'a😀b', version: 2 });
    // Ranges count code points: "a😀b" is three.
    expect((first.new as DocumentRow).attribution_ranges).toEqual([
      { start: 0, end: 3, author_id: 'a', edited_at: 'now' },
    ]);

    expect((await save(owner.client, moment.id, 'abc', 2)).error).toBeNull();
    const second = await follower.next();
    expect(second.eventType).toBe('UPDATE');
    expect(second.new).toMatchObject({ text: 'abc', version: 3 });
    expect(second.old).toMatchObject({ text: 'a😀b', version: 2 });

    // The stranger's socket gets its own moment's change, queued after the owner's: had the
    // owner's changes been sent to it, they would have arrived first.
    expect((await save(outsider.client, own.id, 'mine', 1)).error).toBeNull();
    expect((await strangerOwn.next()).new).toMatchObject({ text: 'mine' });
    expect(stranger.changes).toEqual([]);

    await reader.client.removeChannel(follower.channel);
    await outsider.client.removeAllChannels();
  });
});

describe('bad input', () => {
  it('answers a malformed frame with an error and keeps the socket serving', async () => {
    const { socket, next } = await open(socketUrl());
    for (const frame of ['{not json', '[1,2]', '["1","1","realtime:x","phx_join",null]']) {
      socket.send(frame);
      const reply = await next();
      expect(reply[3], frame).toBe('phx_reply');
      expect(reply[4], frame).toMatchObject({ status: 'error' });
    }
    socket.send(JSON.stringify([null, '9', 'phoenix', 'heartbeat', {}]));
    expect(await next()).toEqual([
      null,
      '9',
      'phoenix',
      'phx_reply',
      { status: 'ok', response: {} },
    ]);
    socket.close();

    // A join with a forged token is refused; the server still takes new sockets.
    const again = await open(socketUrl());
    again.socket.send(
      JSON.stringify(['1', '1', 'realtime:x', 'phx_join', { config: {}, access_token: 'a.b.c' }]),
    );
    expect((await again.next())[4]).toMatchObject({ status: 'error' });
    again.socket.close();
  });

  it('refuses a socket whose apikey is not valid', async () => {
    const url = socketUrl().replace(services.anonKey, 'forged');
    await expect(open(url)).rejects.toThrow(/401/);
  });
});

describe('sessions', () => {
  const join = (topic: string, momentId: string, token: string) =>
    JSON.stringify([
      topic,
      topic,
      `realtime:${topic}`,
      'phx_join',
      {
        config: {
          postgres_changes: [
            {
              event: '*',
              schema: 'public',
              table: 'moment_text_documents',
              filter: `moment_id=eq.${momentId}`,
            },
          ],
        },
        access_token: token,
      },
    ]);

  // Two sign-ins of the owner follow the story on one socket, one of them with a session that
  // then ends while its access token is still good. Pushes for one change leave the socket
  // together, before the heartbeat's reply, so what arrives until that reply is all there is.
  async function followAfterTheEnd(end: (ended: SignedInUser) => Promise<void>) {
    const moment = await createMoment(owner.client, owner.userId);
    const ended = await signIn(services, owner.phone);
    const live = await signIn(services, owner.phone);
    const { socket, next } = await open(socketUrl());
    socket.send(join('a', moment.id, ended.accessToken));
    expect((await next())[4]).toMatchObject({ status: 'ok' });
    socket.send(join('b', moment.id, live.accessToken));
    expect((await next())[4]).toMatchObject({ status: 'ok' });
    await end(ended);
    expect((await save(owner.client, moment.id, 'after', 1)).error).toBeNull();
    socket.send(JSON.stringify([null, 'hb', 'phoenix', 'heartbeat', {}]));
    const topics: unknown[] = [];
    for (let frame = await next(); frame[1] !== 'hb'; frame = await next()) topics.push(frame[2]);
    socket.close();
    return topics;
  }

  it('stops the pushes of a session signed out with scope local', async () => {
    const topics = await followAfterTheEnd(async (ended) => {
      const res = await fetch(`${services.backendUrl}/auth/v1/logout?scope=local`, {
        method: 'POST',
        headers: { apikey: services.anonKey, Authorization: `Bearer ${ended.accessToken}` },
      });
      expect(res.status).toBe(204);
    });
    expect(topics).toEqual(['realtime:b']);
  });

  it('stops the pushes of a session revoked for a reused refresh token', async () => {
    const topics = await followAfterTheEnd(async (ended) => {
      const refresh = (token: string) =>
        fetch(`${services.backendUrl}/auth/v1/token?grant_type=refresh_token`, {
          method: 'POST',
          headers: { apikey: services.anonKey, 'Content-Type': 'application/json' },
          body: JSON.stringify({ refresh_token: token }),
        });
      expect((await refresh(ended.refreshToken)).status).toBe(200);
      // Past the grace for a retried refresh, the old token coming back revokes the session.
      await new Promise((wake) => setTimeout(wake, 11_000));
      const reused = await refresh(ended.refreshToken);
      expect(((await reused.json()) as { code: string }).code).toBe('refresh_token_already_used');
    });
    expect(topics).toEqual(['realtime:b']);
  }, 30_000);
});
