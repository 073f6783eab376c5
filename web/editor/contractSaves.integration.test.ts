// The story's saves against a backend that speaks only the hosted contract: keldrin-services
// behind a proxy that answers a call naming `p_attempt_id` as PostgREST does (404 PGRST202),
// through the real client library.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  fetchMomentDocument,
  resetDocumentSaveSupport,
  saveMomentDocument,
} from '../moments/documents.ts';
import { actAs, momentOf, newUser, type TestUser } from '../test-support/dataLayer';
import { startContractProxy, type ContractProxy } from '../test-support/contractProxy';
import { startServices, type RunningServices } from '../test-support/services';
import { createMomentSource } from '../moments/momentSource.ts';
import { DocumentSync } from './documentSync.ts';
import { EmptyMomentDiscard } from './emptyDiscard.ts';
import { Journal } from './journal.ts';
import { LocalJournalStore } from './journalStore.ts';
import { UnsavedWork } from './unsavedWork.ts';

vi.mock('../backend/client.ts', async () => ({
  BackendClient: (await import('../test-support/backendProxy')).backendClientProxy,
}));

let services: RunningServices;
let proxy: ContractProxy;
let owner: TestUser;

beforeAll(async () => {
  services = await startServices();
  proxy = await startContractProxy(Number(new URL(services.backendUrl).port));
  owner = await newUser({ ...services, backendUrl: proxy.url });
});
afterAll(async () => {
  await owner?.client.removeAllChannels();
  await proxy?.close();
  await services?.stop();
});
beforeEach(() => resetDocumentSaveSupport());

function storySync(momentId: string): DocumentSync {
  return new DocumentSync({
    momentId,
    currentUserId: owner.userId,
    initial: null,
    readOnly: false,
    save: (request) => {
      actAs(owner);
      return saveMomentDocument(request);
    },
  });
}

describe('a backend whose story save takes the four specified parameters only', () => {
  it('saves the story with the specified call, and makes it from then on', async () => {
    const moment = await momentOf(owner, 'CONTRACT');
    const sync = storySync(moment.id);
    const before = { refused: proxy.refused, passed: proxy.passed };
    sync.setText('hello');
    await sync.requestSave();
    sync.setText('hello there');
    await sync.requestSave();
    actAs(owner);
    const stored = await fetchMomentDocument(moment.id);
    expect(stored?.text).toBe('hello there');
    // One call named the attempt id and was answered 404; the page then kept to the contract.
    expect([proxy.refused - before.refused, proxy.passed - before.passed]).toEqual([1, 2]);
    expect([sync.unsaved, sync.gaveUp, sync.journal]).toEqual([false, false, undefined]);
    sync.stop();
  });

  it('takes a conflict whose text is its own lost save for that save, not writing it twice', async () => {
    const moment = await momentOf(owner, 'LOST REPLY');
    let lose = true;
    const sync = new DocumentSync({
      momentId: moment.id,
      currentUserId: owner.userId,
      initial: null,
      readOnly: false,
      save: async (request) => {
        actAs(owner);
        const reply = await saveMomentDocument(request);
        if (!lose) return reply;
        // Stored at the services, and the reply lost on the way back.
        lose = false;
        throw new TypeError('Failed to fetch');
      },
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    sync.setText('once');
    await sync.requestSave();
    expect(sync.unsaved).toBe(true);
    await sync.requestSave();
    actAs(owner);
    const stored = await fetchMomentDocument(moment.id);
    expect([stored?.text, stored?.version]).toEqual(['once', 2]);
    expect([sync.text, sync.unsaved]).toEqual(['once', false]);
    sync.stop();
    vi.restoreAllMocks();
  });
});

describe('a backend without the empty-moment procedure', () => {
  it('leaves an emptied moment in place rather than deleting it on the page’s judgement', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const moment = await momentOf(owner, '');
    const discard = new EmptyMomentDiscard({ momentId: moment.id, isOwner: true });
    discard.setUp();
    discard.setEmpty(true);
    const source = createMomentSource(owner.userId);
    const discarded = vi.fn();
    actAs(owner);
    await discard.tearDown({ discardEmpty: source.discardEmpty, onDiscarded: discarded });
    const { data } = await owner.client.from('moments').select('id').eq('id', moment.id);
    expect([data?.length, discarded.mock.calls.length]).toEqual([1, 0]);
    vi.restoreAllMocks();
  });
});

/** Web storage as the page has it, for a journal in this Node.js suite. */
function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    key: (index) => [...items.keys()][index] ?? null,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
    clear: () => items.clear(),
  };
}

describe('a bound that refuses the person’s work', () => {
  it('is told once, naming what is too large; the story is kept and not sent again until changed', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const moment = await momentOf(owner, 'LONG STORY');
    const work = new UnsavedWork(
      owner.userId,
      new Journal(owner.userId, { store: new LocalJournalStore(memoryStorage()) }),
    );
    const told: unknown[] = [];
    work.subscribeRefused((momentId, tooLarge) => told.push([momentId, tooLarge]));
    const sync = work.story(moment.id, () => storySync(moment.id));
    const story = 'word '.repeat(400);
    proxy.bound(1000);
    try {
      sync.setText(story);
      await sync.flush();
      const refusals = proxy.tooLarge;
      // Nothing sends it again by itself: not the services answering, not the page coming back.
      work.hurry();
      await sync.flush();
      expect([told, proxy.tooLarge - refusals]).toEqual([[[moment.id, 'story']], 0]);
      expect(sync.journal?.text).toBe(story);
      // Changed, it goes again; refused again, it is not told twice.
      sync.setText(`${story}!`);
      await sync.flush();
      expect([told.length, proxy.tooLarge - refusals]).toEqual([1, 1]);
      // Shortened under the bound, it is saved and leaves the journal.
      sync.setText('word');
      await sync.flush();
    } finally {
      proxy.bound(undefined);
    }
    actAs(owner);
    expect((await fetchMomentDocument(moment.id))?.text).toBe('word');
    expect(sync.journal).toBeUndefined();
    work.stop();
    vi.restoreAllMocks();
  });
});
