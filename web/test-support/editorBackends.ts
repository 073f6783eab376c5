// The editor's backends bound to one test user's client, for suites that let several users
// edit at once in one process. The page's data calls use the one BackendClient (replaced by
// the acting-user proxy in these suites); each call below makes its user act just before it
// starts, which is when the client library binds the request to a client.
import { saveMomentDocument } from '../moments/documents.ts';
import { fetchMomentDetails, writeMomentDetails } from '../moments/moments.ts';
import type { StoryFeedRow } from '../editor/documentSync.ts';
import { followMomentRowFeed, followStoryFeed } from '../editor/storyFeed.ts';
import type { AutosaveBackend } from '../editor/useMomentAutosave.ts';
import type { StoryBackend } from '../editor/useMomentDocument.ts';
import { actAs, type TestUser } from './dataLayer';
import { signIn, type RunningServices } from './services';
import { patientMs } from './waits.ts';

/** The same user signed in once more: a second device with its own client and socket. */
export async function secondDevice(services: RunningServices, user: TestUser): Promise<TestUser> {
  const signedIn = await signIn(services, user.phone);
  return { client: signedIn.client, userId: signedIn.userId, phone: user.phone, requests: [] };
}

export function storyBackendOf(user: TestUser): StoryBackend {
  return {
    save: (request) => {
      actAs(user);
      return saveMomentDocument(request);
    },
    follow: (momentId: string, onRow: (row: StoryFeedRow) => void) =>
      followStoryFeed(user.client, momentId, onRow),
  };
}

export function autosaveBackendOf(user: TestUser): AutosaveBackend {
  return {
    write: (momentId, fields, since) => {
      actAs(user);
      return writeMomentDetails(momentId, fields, since);
    },
    read: (momentId) => {
      actAs(user);
      return fetchMomentDetails(momentId);
    },
    follow: (momentId, onRow) => followMomentRowFeed(user.client, momentId, onRow),
  };
}

/** Resolves once `user`'s channel for the moment's story has joined. */
export async function feedJoined(user: TestUser, momentId: string): Promise<void> {
  const topic = `realtime:moment-text:${momentId}`;
  const deadline = Date.now() + patientMs;
  while (user.client.getChannels().find((channel) => channel.topic === topic)?.state !== 'joined') {
    if (Date.now() > deadline) throw new Error(`the story feed of ${momentId} did not join`);
    await new Promise((wake) => setTimeout(wake, 20));
  }
}

/**
 * Polls `read` until `done` holds for its value, within the bound a loaded machine needs (a
 * save may wait out a retry or two there); gives that value.
 */
export async function eventually<T>(
  read: () => Promise<T>,
  done: (value: T) => boolean,
): Promise<T> {
  const deadline = Date.now() + patientMs;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > deadline)
      throw new Error(`gave up waiting; last value ${JSON.stringify(value)}`);
    await new Promise((wake) => setTimeout(wake, 50));
  }
}
