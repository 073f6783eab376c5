// Convergence soak of the story sync: two devices of the owner and one accepted collaborator
// (read-only) on one moment, the owners making random edits (inserts, deletes, replacements,
// characters outside the BMP) in bounded rounds against keldrin-services. After quiescence,
// everyone reopening the moment must read the server's text with ranges that tile it, and the
// saves the server acknowledged must form one unbroken line of versions.
// SOAK_ROUNDS (default 40) and SOAK_SEED (default 1) steer it.
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import { rangesCoverText } from './attribution.ts';
import { acceptInvite, inviteCollaborator } from '../sharing/collaborators.ts';
import type { DocumentSaveRequest, DocumentSaveResult } from '../moments/documents.ts';
import { fetchMomentDocument } from '../moments/documents.ts';
import { actAs, momentOf, newUser, type TestUser } from '../test-support/dataLayer';
import { feedJoined, secondDevice, storyBackendOf } from '../test-support/editorBackends';
import { startServices, type RunningServices } from '../test-support/services';
import { DocumentSync } from './documentSync.ts';
import { emptyStoryDocument } from '../moments/storyDocument.ts';

vi.mock('../backend/client.ts', async () => ({
  BackendClient: (await import('../test-support/backendProxy')).backendClientProxy,
}));

const ROUNDS = Number(process.env.SOAK_ROUNDS ?? 40);
let seed = Number(process.env.SOAK_SEED ?? 1);

// A small seeded generator (mulberry32), so a failing run can be repeated.
function random(): number {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)]!;
const sleep = (ms: number) => new Promise((wake) => setTimeout(wake, ms));

const PIECES = ['a', 'bc', ' ', 'word ', 'é', '字', '😀', '𝄞', '👍🏽', '\n', 'ZZ'];

/** A random edit at code point boundaries, so surrogate pairs stay whole. */
function edit(text: string): string {
  const points = [...text];
  const at = Math.floor(random() * (points.length + 1));
  const kind = points.length === 0 ? 'insert' : pick(['insert', 'insert', 'delete', 'replace']);
  const length = Math.min(points.length - at, 1 + Math.floor(random() * 4));
  const piece = Array.from({ length: 1 + Math.floor(random() * 3) }, () => pick(PIECES)).join('');
  if (kind === 'insert') points.splice(at, 0, piece);
  else if (kind === 'delete') points.splice(at, Math.max(length, 0));
  else points.splice(at, Math.max(length, 0), piece);
  return points.join('');
}

interface Ack {
  device: string;
  baseVersion: number;
  version: number;
  text: string;
}

let services: RunningServices;
let owner: TestUser;
let ownerElsewhere: TestUser;
let viewer: TestUser;

beforeAll(async () => {
  services = await startServices();
  owner = await newUser(services);
  viewer = await newUser(services);
  ownerElsewhere = await secondDevice(services, owner);
});
afterAll(async () => {
  for (const user of [owner, ownerElsewhere, viewer]) await user?.client.removeAllChannels();
  await services?.stop();
});

it(`converges after ${ROUNDS} rounds of concurrent edits`, async () => {
  const moment = await momentOf(owner, 'SOAK');
  await inviteCollaborator(moment.id, viewer.phone);
  actAs(viewer);
  await acceptInvite(moment.id, viewer.userId);

  const acks: Ack[] = [];
  const stats = { edits: 0, saves: 0, conflicts: 0, givenUp: 0, failures: 0, feedChanges: 0 };
  const warn = vi.spyOn(console, 'warn').mockImplementation((message: unknown) => {
    if (String(message).includes('giving up')) stats.givenUp += 1;
  });
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => {
    stats.failures += 1;
    if (process.env.SOAK_DEBUG) process.stderr.write(`${JSON.stringify(args)}\n`);
  });

  const open = (name: string, user: TestUser, readOnly: boolean) => {
    const backend = storyBackendOf(user);
    const save = async (request: DocumentSaveRequest): Promise<DocumentSaveResult> => {
      stats.saves += 1;
      const reply = await backend.save(request);
      if (reply.ok) {
        acks.push({
          device: name,
          baseVersion: request.baseVersion,
          version: reply.version,
          text: request.text,
        });
      } else if (reply.code === 'version_conflict') {
        stats.conflicts += 1;
      }
      return reply;
    };
    const sync = new DocumentSync({
      momentId: moment.id,
      currentUserId: user.userId,
      initial: emptyStoryDocument(moment.id, moment.created_at),
      readOnly,
      save,
    });
    const stop = backend.follow(moment.id, (row) => {
      stats.feedChanges += 1;
      sync.applyFeedRow(row);
    });
    return { name, sync, stop };
  };
  const devices = [open('here', owner, false), open('there', ownerElsewhere, false)];
  const watcher = open('viewer', viewer, true);
  await Promise.all([
    feedJoined(owner, moment.id),
    feedJoined(ownerElsewhere, moment.id),
    feedJoined(viewer, moment.id),
  ]);

  for (let round = 0; round < ROUNDS; round += 1) {
    await Promise.all(
      devices.map(async ({ sync }) => {
        const edits = 1 + Math.floor(random() * 4);
        for (let n = 0; n < edits; n += 1) {
          await sleep(Math.floor(random() * 250));
          sync.setText(edit(sync.text));
          stats.edits += 1;
        }
        // Now and then the page goes to the background, or the user pauses long enough.
        const pause = random();
        if (pause < 0.2) void sync.flush();
        else if (pause < 0.4) await sleep(1100);
      }),
    );
  }

  // Quiescence: flush until both devices are in step and idle (a pass that met three
  // conflicts or gave up leaves its text unsaved until asked again).
  for (let tries = 0; tries < 20; tries += 1) {
    await Promise.all(devices.map(({ sync }) => sync.flush()));
    if (devices.every(({ sync }) => !sync.unsaved && !sync.isSaving)) break;
  }
  await sleep(1500); // the last changes reach every feed
  warn.mockRestore();

  // Everyone who reopens the moment reads the server's one text, tiled by its ranges.
  const reopened = await Promise.all(
    [owner, ownerElsewhere, viewer].map(async (user) => {
      actAs(user);
      return fetchMomentDocument(moment.id);
    }),
  );
  const server = reopened[0]!;
  for (const doc of reopened) {
    expect(doc).toEqual(server);
  }
  expect(rangesCoverText(server.text, server.attribution_ranges)).toBe(true);

  // No acknowledged save was lost: each one built on the version just before it, so none
  // overwrote another unseen, and the server holds the last one.
  const ordered = [...acks].sort((a, b) => a.version - b.version);
  ordered.forEach((ack, index) => {
    expect(ack.baseVersion).toBe(ack.version - 1);
    expect(ack.version).toBe(index + 2); // the first save makes version 2
  });
  expect(server.version).toBe(ordered.at(-1)?.version ?? 1);
  expect(server.text).toBe(ordered.at(-1)?.text ?? '');

  const converged = [...devices, watcher].filter(({ sync }) => sync.text === server.text);
  console.log(
    'story sync soak:',
    JSON.stringify({
      rounds: ROUNDS,
      seed: process.env.SOAK_SEED ?? 1,
      ...stats,
      acknowledged: acks.length,
      finalVersion: server.version,
      finalLength: server.text.length,
      liveEditorsShowingServerText: converged.map(({ name }) => name),
    }),
  );
  for (const { stop } of [...devices, watcher]) stop();
  // A save that throws (the backend refusing what was sent) leaves text unsaved for good.
  expect(stats.failures).toBe(0);
});
