// Throughput of the moment list as the page asks for it: one user with 500 moments, 50
// clients on loopback each repeating the list requests of listAllMoments + peopleByMoment.
// Run: KELDRIN_BUILD_DIR=../build/release npx vitest bench --run --config vitest.integration.config.ts list
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { createTestClient, servicesForFile, userForFile } from '../test-support/services';

const MOMENTS = 500;
const CLIENTS = 50;

const services = servicesForFile();
const user = userForFile(services);
let clients: SupabaseClient[] = [];
const latencies: number[] = [];
let busyMs = 0;

beforeAll(async () => {
  const rows = Array.from({ length: MOMENTS }, (_, i) => ({
    user_id: user.userId,
    title: `MOMENT ${i}`,
    tags: i % 5 === 0 ? ['trip'] : [],
    media: [{ type: 'photo', url: `http://127.0.0.1/p/${i}.jpg`, bytes: 1000 }],
  }));
  const { error } = await user.client.from('moments').insert(rows);
  if (error) throw new Error(JSON.stringify(error));
  const session = { access_token: user.accessToken, refresh_token: user.refreshToken };
  clients = await Promise.all(
    Array.from({ length: CLIENTS }, async () => {
      const client = createTestClient(services);
      await client.auth.setSession(session);
      return client;
    }),
  );
}, 120_000);

afterAll(async () => {
  latencies.sort((a, b) => a - b);
  const at = (q: number) =>
    latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  console.log(
    `list requests: ${latencies.length} in ${(busyMs / 1000).toFixed(1)} s = ` +
      `${((latencies.length * 1000) / busyMs).toFixed(0)} req/s; ` +
      `p50 ${at(0.5)?.toFixed(2)} ms, p99 ${at(0.99)?.toFixed(2)} ms`,
  );
});

async function timed<T>(request: PromiseLike<T>): Promise<T> {
  const start = performance.now();
  const result = await request;
  latencies.push(performance.now() - start);
  return result;
}

// The requests the page makes to list one user's moments.
async function listOnce(client: SupabaseClient, userId = user.userId) {
  const owned = await Promise.all([
    timed(
      client
        .from('moments')
        .select('*')
        .eq('user_id', userId)
        .eq('is_archived', false)
        .order('created_at', { ascending: false }),
    ),
    timed(
      client
        .from('moment_collaborators')
        .select('status, moment:moments(*)')
        .eq('user_id', userId)
        .eq('status', 'accepted')
        .eq('is_hidden', false),
    ),
    timed(
      client
        .from('moment_collaborators')
        .select('moment_id')
        .eq('user_id', userId)
        .eq('status', 'pending')
        .eq('is_hidden', false),
    ),
    timed(
      client
        .from('moment_collaborators')
        .select(
          'id, moment_id, invited_by, created_at, inviter:profiles!moment_collaborators_invited_by_fkey(username)',
        )
        .eq('user_id', userId)
        .eq('status', 'pending')
        .order('created_at', { ascending: false }),
    ),
    timed(
      client
        .from('saved_moments')
        .select('saved_at, moments:moment_id(*)')
        .eq('user_id', userId)
        .order('saved_at', { ascending: false }),
    ),
  ]);
  const ids = (owned[0].data ?? []).map((m) => m.id as string);
  await timed(
    client
      .from('moment_collaborators')
      .select(
        'id, user_id, phone_number, moment_id, status, created_at, profile:profiles!moment_collaborators_user_id_fkey(id, username, last_name, avatar_url)',
      )
      .in('moment_id', ids)
      .order('created_at', { ascending: true }),
  );
  if (ids.length !== MOMENTS) throw new Error(`listed ${ids.length} moments`);
}

describe(`list of ${MOMENTS} moments`, () => {
  bench(
    `${CLIENTS} concurrent clients, one list round each`,
    async () => {
      const start = performance.now();
      await Promise.all(clients.map((c) => listOnce(c)));
      busyMs += performance.now() - start;
    },
    { time: 10_000, iterations: 5, warmupIterations: 1 },
  );
});
