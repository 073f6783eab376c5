// Time to the moment listing for a user with 500 moments (400 owned, 25 of them with a video,
// 100 shared with them) and one pending invitation, against keldrin-services with the real
// client library: the four reads and the ordering, then the moment source's people and
// invitation lookups, then the playback tokens fetched as the list is shown (the cache
// emptied before each run, as at sign-in).
// The requests one run sends are printed after the timings.
// Run with: npx vitest bench --run --config vitest.integration.config.ts
import { afterAll, bench, describe, vi } from 'vitest';
import { actAs, newUser } from '../test-support/dataLayer';
import { startServices } from '../test-support/services';
import { acceptInvite, inviteCollaborator } from '../sharing/collaborators';
import { createMomentSource, prefetchListingTokens } from './momentSource';
import { createMoment, listAllMoments, newMomentRow, updateMoment } from './moments';
import type { VideoItem } from '../backend/records';
import { clearStreamTokens } from '../media/streamTokens';

vi.mock('../backend/client.ts', () => import('../test-support/backendProxy.ts'));

const services = await startServices();
const [viewer, friend] = await Promise.all([newUser(services), newUser(services)]);

async function createMany(count: number, make: () => Promise<string>): Promise<string[]> {
  const ids: string[] = [];
  // A few at a time: the listing, not the set-up, is what is measured.
  for (let at = 0; at < count; at += 20) {
    ids.push(...(await Promise.all(Array.from({ length: Math.min(20, count - at) }, make))));
  }
  return ids;
}

const video = (n: number): VideoItem => ({
  type: 'video',
  video_uid: n.toString(16).padStart(32, '0'),
  hls_url: '',
  poster_url: '',
  duration: 1,
  status: 'ready',
  bytes: 1000,
  uploader_id: viewer.userId,
  taken_at: '2024-05-01T10:00:00Z',
});

actAs(viewer);
const owned = await createMany(
  400,
  async () => (await createMoment(newMomentRow(viewer.userId))).id,
);
for (const [n, id] of owned.slice(0, 25).entries())
  await updateMoment(id, { media: [video(n + 1)] });
actAs(friend);
const shared = await createMany(101, async () => {
  const id = (await createMoment(newMomentRow(friend.userId))).id;
  await inviteCollaborator(id, viewer.phone);
  return id;
});
actAs(viewer);
// All but the last invitation accepted: 500 readable moments and one invited to.
for (const id of shared.slice(0, -1)) await acceptInvite(id, viewer.userId);

// Requests one run sends, per benchmark (the last run's count; every run sends the same).
const requestsPerRun: Record<string, number> = {};
function counted(name: string, run: () => Promise<unknown>): () => Promise<void> {
  return async () => {
    actAs(viewer);
    clearStreamTokens();
    viewer.requests.length = 0;
    await run();
    requestsPerRun[name] = viewer.requests.length;
  };
}

describe('500 moments', () => {
  bench(
    'listAllMoments',
    counted('listAllMoments', async () => {
      const listed = await listAllMoments(viewer.userId);
      if (listed.length !== 501) throw new Error(`listed ${listed.length} moments`);
    }),
    { iterations: 10, warmupIterations: 2 },
  );

  bench(
    'MomentSource list (with people and invitations)',
    counted('MomentSource list', () => createMomentSource(viewer.userId).list()),
    { iterations: 10, warmupIterations: 2 },
  );

  bench(
    'MomentSource list, then its playback tokens as the main window shows it',
    counted('list and show', async () =>
      prefetchListingTokens(await createMomentSource(viewer.userId).list()),
    ),
    { iterations: 10, warmupIterations: 2 },
  );
});

afterAll(async () => {
  console.log('requests per listing:', JSON.stringify(requestsPerRun));
  await services.stop();
});
