// Round trips of story saves through the sync against keldrin-services: a plain save, and a
// save that meets "version_conflict", rebases and saves again (two calls).
// Run: KELDRIN_BUILD_DIR=$PWD/../build/release npx vitest bench --run --config vitest.integration.config.ts storySave
import { afterAll, beforeAll, bench, describe, vi } from 'vitest';
import { momentOf, newUser, type TestUser } from '../test-support/dataLayer';
import { secondDevice, storyBackendOf } from '../test-support/editorBackends';
import { startServices, type RunningServices } from '../test-support/services';
import { DocumentSync } from './documentSync.ts';
import { emptyStoryDocument } from '../moments/storyDocument.ts';

vi.mock('../backend/client.ts', async () => ({
  BackendClient: (await import('../test-support/backendProxy')).backendClientProxy,
}));

let services: RunningServices;
let owner: TestUser;
let elsewhere: TestUser;
let plain: DocumentSync;
let ahead: DocumentSync;
let behind: DocumentSync;
const samples: Record<string, number[]> = { save: [], 'conflict and rebase': [] };

function openSync(user: TestUser, momentId: string, createdAt: string): DocumentSync {
  return new DocumentSync({
    momentId,
    currentUserId: user.userId,
    initial: emptyStoryDocument(momentId, createdAt),
    readOnly: false,
    save: storyBackendOf(user).save,
  });
}

beforeAll(async () => {
  services = await startServices();
  owner = await newUser(services);
  elsewhere = await secondDevice(services, owner);
  const first = await momentOf(owner, 'BENCH');
  plain = openSync(owner, first.id, first.created_at);
  // Two devices on a second moment, neither following the feed: every save of the one
  // behind meets the one ahead's newer version.
  const second = await momentOf(owner, 'BENCH 2');
  ahead = openSync(owner, second.id, second.created_at);
  behind = openSync(elsewhere, second.id, second.created_at);
}, 60_000);

afterAll(async () => {
  for (const [name, all] of Object.entries(samples)) {
    const list = all.slice(options.warmupIterations);
    list.sort((a, b) => a - b);
    const at = (q: number) => list[Math.min(list.length - 1, Math.floor(q * list.length))];
    console.log(
      `${name}: ${list.length} round trips, median ${at(0.5)?.toFixed(2)} ms, p99 ${at(0.99)?.toFixed(2)} ms`,
    );
  }
  await services.stop();
});

let counter = 0;
const word = () => ` word${(counter += 1)}`;

async function timed(name: string, run: () => Promise<void>): Promise<void> {
  const start = performance.now();
  await run();
  samples[name]!.push(performance.now() - start);
}

const options = { iterations: 200, time: 0, warmupIterations: 10, warmupTime: 0 };

describe('story saves against keldrin-services', () => {
  bench(
    'save',
    async () => {
      plain.setText(plain.text + word());
      await timed('save', () => plain.flush());
    },
    options,
  );

  bench(
    'conflict and rebase',
    async () => {
      ahead.setText(word() + ahead.text);
      await ahead.flush();
      behind.setText(behind.text + word());
      await timed('conflict and rebase', () => behind.flush());
      if (behind.unsaved) throw new Error('the rebased save did not land');
    },
    options,
  );
});
