// Time to the moment listing for a user with 500 moments (400 owned, 100 shared with them),
// against keldrin-services with the real client library: the four reads, the ordering and
// the token prefetch, then the moment source's people and invitation lookups.
// Run with: npx vitest bench --run --config vitest.integration.config.ts
import { afterAll, bench, describe, vi } from 'vitest';
import { actAs, newUser } from '../test-support/dataLayer';
import { startServices } from '../test-support/services';
import { acceptInvite, inviteCollaborator } from './collaborators';
import { createMomentSource } from './momentSource';
import { createMoment, listAllMoments, newMomentRow } from './moments';

vi.mock('./backendClient.ts', async () => ({
  BackendClient: (await import('../test-support/backendProxy')).backendClientProxy,
}));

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

actAs(viewer);
await createMany(400, async () => (await createMoment(newMomentRow(viewer.userId))).id);
actAs(friend);
const shared = await createMany(100, async () => {
  const id = (await createMoment(newMomentRow(friend.userId))).id;
  await inviteCollaborator(id, viewer.phone);
  return id;
});
actAs(viewer);
for (const id of shared) await acceptInvite(id, viewer.userId);

describe('500 moments', () => {
  bench(
    'listAllMoments',
    async () => {
      actAs(viewer);
      const listed = await listAllMoments(viewer.userId);
      if (listed.length !== 500) throw new Error(`listed ${listed.length} moments`);
    },
    { iterations: 10, warmupIterations: 2 },
  );

  bench(
    'MomentSource list (with people and invitations)',
    async () => {
      actAs(viewer);
      await createMomentSource(viewer.userId).list();
    },
    { iterations: 10, warmupIterations: 2 },
  );
});

afterAll(async () => {
  await services.stop();
});
