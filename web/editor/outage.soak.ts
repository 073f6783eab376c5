// Outage soak of the story sync: two devices of the owner type into one moment while
// keldrin-services is killed (SIGKILL) and started again at random moments, some of them in
// the middle of a save, and a proxy in front of it now and then loses a save's reply after the
// services stored it, or drops a save before it arrives. Each device only inserts characters no one else ever types, so that
// after quiescence the server's text must hold every typed character exactly once, and every
// device (and a read-only viewer) must show the server's text, without anyone flushing by hand.
// SOAK_ROUNDS (default 60), SOAK_SEED (default 1) and SOAK_OUTAGES (default 12) steer it.
import { createServer } from 'node:net';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import { acceptInvite, inviteCollaborator } from '../sharing/collaborators.ts';
import type { DocumentSaveRequest, DocumentSaveResult } from '../moments/documents.ts';
import { fetchMomentDocument } from '../moments/documents.ts';
import { actAs, momentOf, newUser, type TestUser } from '../test-support/dataLayer';
import { secondDevice, storyBackendOf } from '../test-support/editorBackends';
import { startFaultProxy, type FaultProxy } from '../test-support/faultProxy';
import { startServices, type RunningServices } from '../test-support/services';
import { rangesCoverText } from './attribution.ts';
import { DocumentSync } from './documentSync.ts';
import { emptyStoryDocument } from '../moments/storyDocument.ts';

vi.mock('../backend/client.ts', async () => ({
  BackendClient: (await import('../test-support/backendProxy')).backendClientProxy,
}));

const ROUNDS = Number(process.env.SOAK_ROUNDS ?? 60);
const OUTAGES = Number(process.env.SOAK_OUTAGES ?? 12);
let seed = Number(process.env.SOAK_SEED ?? 1);

function random(): number {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const sleep = (ms: number) => new Promise((wake) => setTimeout(wake, ms));

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as { port: number };
  await new Promise((done) => server.close(done));
  return port;
}

const dataDir = mkdtempSync(join(tmpdir(), 'keldrin-outage-soak-'));
let port = 0;
let proxyPort = 0;
let proxy: FaultProxy;
let services: RunningServices | undefined;
const start = async () => {
  services = await startServices({ dataDir, extraArgs: ['--backend-port', String(port)] });
  return services;
};

let owner: TestUser;
let ownerElsewhere: TestUser;
let viewer: TestUser;

beforeAll(async () => {
  port = await freePort();
  proxyPort = await freePort();
  proxy = await startFaultProxy(proxyPort, port);
  // Every client talks to the services through the proxy.
  const running = { ...(await start()), backendUrl: `http://127.0.0.1:${proxyPort}` };
  owner = await newUser(running);
  viewer = await newUser(running);
  ownerElsewhere = await secondDevice(running, owner);
});
afterAll(async () => {
  for (const user of [owner, ownerElsewhere, viewer]) await user?.client.removeAllChannels();
  await services?.stop();
  await proxy?.close();
  rmSync(dataDir, { recursive: true, force: true });
});

it(`keeps every character typed by two devices through ${OUTAGES} outages`, async () => {
  const moment = await momentOf(owner, 'OUTAGE SOAK');
  await inviteCollaborator(moment.id, viewer.phone);
  actAs(viewer);
  await acceptInvite(moment.id, viewer.userId);

  const stats = { edits: 0, saves: 0, acknowledged: 0, conflicts: 0, thrown: 0, outages: 0 };
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);

  const open = (name: string, user: TestUser, readOnly: boolean) => {
    const backend = storyBackendOf(user);
    const save = async (request: DocumentSaveRequest): Promise<DocumentSaveResult> => {
      stats.saves += 1;
      try {
        const reply = await backend.save(request);
        if (reply.ok) stats.acknowledged += 1;
        else if (reply.code === 'version_conflict') stats.conflicts += 1;
        return reply;
      } catch (error) {
        stats.thrown += 1;
        throw error;
      }
    };
    const sync = new DocumentSync({
      momentId: moment.id,
      currentUserId: user.userId,
      initial: emptyStoryDocument(moment.id, moment.created_at),
      readOnly,
      save,
    });
    const stop = backend.follow(moment.id, (row) => sync.applyFeedRow(row));
    return { name, sync, stop };
  };
  // Each device types its own characters: CJK for one, Hangul for the other, each used once.
  const devices = [
    { ...open('here', owner, false), next: 0x4e00, typed: [] as string[] },
    { ...open('there', ownerElsewhere, false), next: 0xac00, typed: [] as string[] },
  ];
  const watcher = open('viewer', viewer, true);

  let typing = true;
  const outages = (async () => {
    for (let n = 0; n < OUTAGES && typing; n += 1) {
      await sleep(500 + Math.floor(random() * 2500));
      await services?.kill();
      stats.outages += 1;
      await sleep(200 + Math.floor(random() * 2500));
      await start();
      proxy.arm(random() < 0.5 ? 'dropReply' : 'dropRequest');
    }
  })();

  for (let round = 0; round < ROUNDS; round += 1) {
    await Promise.all(
      devices.map(async (device) => {
        const edits = 1 + Math.floor(random() * 4);
        for (let n = 0; n < edits; n += 1) {
          await sleep(Math.floor(random() * 250));
          const character = String.fromCodePoint(device.next++);
          const text = device.sync.text;
          const at = Math.floor(random() * (text.length + 1));
          device.typed.push(character);
          device.sync.setText(text.slice(0, at) + character + text.slice(at));
          stats.edits += 1;
        }
        if (random() < 0.3) await sleep(1100);
      }),
    );
  }
  typing = false;
  await outages;
  if (!services) await start();

  // Quiescence without help: the retries alone bring both devices in step.
  const quiet = Date.now();
  while (devices.some(({ sync }) => sync.unsaved || sync.isSaving)) {
    if (Date.now() - quiet > 120_000) throw new Error('the devices never came in step');
    await sleep(200);
  }
  const quiescentAfterMs = Date.now() - quiet;
  let server = await (async () => {
    actAs(owner);
    return fetchMomentDocument(moment.id);
  })();
  // The last saves reach every feed (or the next join's catch-up).
  const everyone = [...devices, watcher];
  const settleStart = Date.now();
  while (everyone.some(({ sync }) => sync.text !== server?.text)) {
    if (Date.now() - settleStart > 60_000) break;
    await sleep(200);
    actAs(owner);
    server = await fetchMomentDocument(moment.id);
  }
  expect(server).not.toBeNull();
  const text = server!.text;
  expect(rangesCoverText(text, server!.attribution_ranges)).toBe(true);

  const counts = new Map<string, number>();
  for (const character of text) counts.set(character, (counts.get(character) ?? 0) + 1);
  const typed = devices.flatMap(({ typed }) => typed);
  const missing = typed.filter((character) => !counts.has(character));
  const twice = [...counts].filter(([, count]) => count > 1).map(([character]) => character);
  const unknown = [...counts.keys()].filter((character) => !typed.includes(character));

  console.log(
    'story outage soak:',
    JSON.stringify({
      rounds: ROUNDS,
      seed: process.env.SOAK_SEED ?? 1,
      ...stats,
      savesLostByTheProxy: proxy.lost,
      typedCharacters: typed.length,
      serverCharacters: [...text].length,
      missing: missing.length,
      twice: twice.length,
      quiescentAfterMs,
      finalVersion: server!.version,
      showingServerText: everyone.filter(({ sync }) => sync.text === text).map(({ name }) => name),
    }),
  );
  for (const { stop } of everyone) stop();
  expect({ missing, twice, unknown }).toEqual({ missing: [], twice: [], unknown: [] });
  for (const { name, sync } of everyone) expect([name, sync.text]).toEqual([name, text]);
});
