// Realtime sockets hold their places only while they are used: a socket that falls silent or
// joins nothing is let go, the client library's own socket is kept, and sockets opened with
// the public key alone cannot keep a signed-in person out.
import { createClient, type RealtimeChannel, type SupabaseClient } from '@supabase/supabase-js';
import { describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { createMoment } from '../test-support/media';
import {
  servicesForFile,
  signIn,
  uniquePhone,
  type RunningServices,
} from '../test-support/services';

// Short bounds, each many of the client's heartbeats long so that a loaded machine keeps to
// them; the defaults (60 s and 15 s) are the same code with longer waits.
const SILENCE_MS = 3000;
const UNJOINED_MS = 1500;
const HEARTBEAT_MS = 250;

const quick = servicesForFile({
  extraArgs: [
    '--realtime-silence-ms',
    String(SILENCE_MS),
    '--realtime-unjoined-ms',
    String(UNJOINED_MS),
  ],
});
// Nothing closes by time here: only making room can free a place.
const patient = servicesForFile({
  extraArgs: ['--realtime-silence-ms', '600000', '--realtime-unjoined-ms', '600000'],
});

const socketUrl = (services: RunningServices) =>
  `${services.backendUrl.replace('http', 'ws')}/realtime/v1/websocket?apikey=${services.anonKey}&vsn=2.0.0`;

interface RawSocket {
  socket: WebSocket;
  next: () => Promise<unknown[]>;
  /** Settles with the close frame's code and reason once the server closes the socket. */
  closed: Promise<{ code: number; reason: string }>;
}

/** A socket of the feed that sends only what the test tells it to. */
function open(services: RunningServices): Promise<RawSocket> {
  const socket = new WebSocket(socketUrl(services));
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
  const closed = new Promise<{ code: number; reason: string }>((done) =>
    socket.once('close', (code, reason) => done({ code, reason: String(reason) })),
  );
  return new Promise((done, fail) => {
    socket.once('open', () => done({ socket, next, closed }));
    socket.once('error', fail);
  });
}

const joinFrame = (momentId: string, token: string) =>
  JSON.stringify([
    '1',
    '1',
    `realtime:moment-text:${momentId}`,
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

/** A client as the page makes one, with a quicker heartbeat, signed in as `phone`. */
async function pageClient(services: RunningServices, phone: string): Promise<SupabaseClient> {
  const user = await signIn(services, phone);
  const client = createClient(services.backendUrl, services.anonKey, {
    auth: { autoRefreshToken: false, persistSession: false, detectSessionInUrl: false },
    realtime: {
      transport: WebSocket as unknown as typeof globalThis.WebSocket,
      heartbeatIntervalMs: HEARTBEAT_MS,
    },
  });
  const { error } = await client.auth.setSession({
    access_token: user.accessToken,
    refresh_token: user.refreshToken,
  });
  if (error) throw error;
  return client;
}

/**
 * Follows a story as the page does; every status the channel reports is kept, and the promise
 * settles at the first SUBSCRIBED.
 */
async function follow(client: SupabaseClient, momentId: string) {
  const statuses: string[] = [];
  const texts: string[] = [];
  let subscribed!: () => void;
  const ready = new Promise<void>((done) => (subscribed = done));
  const channel: RealtimeChannel = client
    .channel(`moment-text:${momentId}`)
    .on(
      'postgres_changes',
      {
        event: '*',
        schema: 'public',
        table: 'moment_text_documents',
        filter: `moment_id=eq.${momentId}`,
      },
      (payload) => texts.push((payload.new as { text: string }).text),
    )
    .subscribe((status) => {
      statuses.push(status);
      if (status === 'SUBSCRIBED') subscribed();
    });
  await ready;
  return { channel, statuses, texts };
}

const save = (client: SupabaseClient, momentId: string, text: string, base: number) =>
  client.rpc('update_moment_document', {
    p_moment_id: momentId,
    p_new_text: text,
    p_new_ranges: [{ start: 0, end: [...text].length, author_id: 'a', edited_at: 'now' }],
    p_base_version: base,
  });

describe('silent sockets', () => {
  it('closes a socket that joins nothing, saying why', async () => {
    const { closed } = await open(quick);
    const { code, reason } = await closed;
    expect(code).toBe(1008);
    expect(reason).toMatch(/no channel joined/);
  });

  it('closes a joined socket that sends nothing more, saying why', async () => {
    const phone = uniquePhone();
    const user = await signIn(quick, phone);
    const moment = await createMoment(user.client, user.userId);
    const { socket, next, closed } = await open(quick);
    socket.send(joinFrame(moment.id, user.accessToken));
    expect((await next())[4]).toMatchObject({ status: 'ok' });
    const { code, reason } = await closed;
    expect(code).toBe(1008);
    expect(reason).toMatch(/no message within/);
  });

  it("keeps the client library's socket through several silence bounds", async () => {
    const phone = uniquePhone();
    const client = await pageClient(quick, phone);
    const { data } = await client.auth.getUser();
    const moment = await createMoment(client, data.user!.id);
    const followed = await follow(client, moment.id);
    // Three silence bounds: a socket closed and reopened meanwhile would have reported its
    // channel's error and a second SUBSCRIBED.
    await new Promise((wake) => setTimeout(wake, 3 * SILENCE_MS));
    expect((await save(client, moment.id, 'still here', 1)).error).toBeNull();
    await expect.poll(() => followed.texts, { timeout: 30_000 }).toEqual(['still here']);
    expect(followed.statuses).toEqual(['SUBSCRIBED']);
    await client.removeAllChannels();
  }, 60_000);

  it('lets a client move between stories, and follow again after its channels all left', async () => {
    const client = await pageClient(quick, uniquePhone());
    const { data } = await client.auth.getUser();
    const first = await createMoment(client, data.user!.id);
    const second = await createMoment(client, data.user!.id);
    // Moving from one open story to the next: the leave and the join follow each other.
    const leaving = await follow(client, first.id);
    await client.removeChannel(leaving.channel);
    const next = await follow(client, second.id);
    await new Promise((wake) => setTimeout(wake, 2 * UNJOINED_MS));
    expect((await save(client, second.id, 'moved', 1)).error).toBeNull();
    await expect.poll(() => next.texts, { timeout: 30_000 }).toEqual(['moved']);
    expect(next.statuses).toEqual(['SUBSCRIBED']);

    // With nothing followed the socket is let go; the next story opened follows all the same.
    await client.removeAllChannels();
    await new Promise((wake) => setTimeout(wake, 2 * UNJOINED_MS));
    const again = await follow(client, first.id);
    expect((await save(client, first.id, 'again', 1)).error).toBeNull();
    await expect.poll(() => again.texts, { timeout: 30_000 }).toEqual(['again']);
    await client.removeAllChannels();
  }, 60_000);
});

describe('places', () => {
  it('lets a signed-in person in past 128 anonymous sockets that join nothing', async () => {
    // Others signed in hold the half of the places that anonymous sockets may not take.
    const other = await signIn(patient, uniquePhone());
    const theirs = await createMoment(other.client, other.userId);
    const signedIn: RawSocket[] = [];
    for (let i = 0; i < 64; i += 1) {
      const raw = await open(patient);
      raw.socket.send(joinFrame(theirs.id, other.accessToken));
      expect((await raw.next())[4]).toMatchObject({ status: 'ok' });
      signedIn.push(raw);
    }
    const anonymous: RawSocket[] = [];
    for (let i = 0; i < 128; i += 1) anonymous.push(await open(patient));

    // The person's own socket opens, and joins, through the real client library.
    const client = await pageClient(patient, uniquePhone());
    const { data } = await client.auth.getUser();
    const moment = await createMoment(client, data.user!.id);
    const followed = await follow(client, moment.id);
    expect((await save(client, moment.id, 'in', 1)).error).toBeNull();
    await expect.poll(() => followed.texts, { timeout: 30_000 }).toEqual(['in']);

    // Room was made from the oldest anonymous sockets, which were told why.
    const { code, reason } = await anonymous[0]!.closed;
    expect(code).toBe(1008);
    expect(reason).toMatch(/make room/);
    await client.removeAllChannels();
    for (const { socket } of [...signedIn, ...anonymous]) socket.terminate();
  }, 60_000);
});
