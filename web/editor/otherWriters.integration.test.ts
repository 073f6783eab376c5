// The title and media autosave of an open moment while the owner's phone writes the same row,
// with the real client library against keldrin-services: the phone stamps `updated_at` from
// its own clock (ahead, to the microsecond), chooses a new cover, and a reply to this page's
// write is lost on the way back.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { MediaItem, Moment } from '../backend/records.ts';
import { fetchMomentDetails, rowDetails, updateMoment } from '../moments/moments.ts';
import { actAs, momentOf, newUser, type TestUser } from '../test-support/dataLayer';
import { autosaveBackendOf, eventually, secondDevice } from '../test-support/editorBackends';
import { startServices, type RunningServices } from '../test-support/services';
import { MomentAutosave, type DetailsBackend } from './autosave.ts';

vi.mock('../backend/client.ts', async () => ({
  BackendClient: (await import('../test-support/backendProxy')).backendClientProxy,
}));

let services: RunningServices;
let owner: TestUser;
let phone: TestUser; // the same owner on their phone

beforeAll(async () => {
  services = await startServices();
  owner = await newUser(services);
  phone = await secondDevice(services, owner);
});
afterAll(async () => {
  for (const user of [owner, phone]) await user?.client.removeAllChannels();
  await services?.stop();
});

const photo = (url: string): MediaItem => ({ type: 'photo', url });

/** The phone writes the row as it does: whatever it changes, with a stamp from its clock. */
async function phoneWrites(momentId: string, fields: Partial<Moment>, stamp: string) {
  const { error } = await phone.client
    .from('moments')
    .update({ ...fields, updated_at: stamp })
    .eq('id', momentId);
  if (error) throw error;
}

const rowNow = (momentId: string) => {
  actAs(owner);
  return fetchMomentDetails(momentId);
};

async function openMoment(title: string, media: MediaItem[], backend?: DetailsBackend) {
  const moment = await momentOf(owner, title);
  actAs(owner);
  const loaded = rowDetails(await updateMoment(moment.id, { media }));
  const autosave = new MomentAutosave({
    momentId: moment.id,
    initialData: loaded,
    debounceMs: 0,
    backend: backend ?? autosaveBackendOf(owner),
  });
  return { id: moment.id, autosave };
}

describe('another device writing the open moment’s row', () => {
  it.each([
    { case: 'a phone whose clock runs a year ahead', stamp: '2027-06-01T12:00:00.123456+00:00' },
    { case: 'a stamp within the same millisecond', stamp: undefined },
  ])('writes every title typed after a row stamped by $case', async ({ stamp }) => {
    const { id, autosave } = await openMoment('TRIP', []);
    const before = await rowNow(id);
    // Within the millisecond of the row it follows: the same time with microseconds.
    const phoneStamp = stamp ?? before.updatedAt.replace(/(\.\d{3})\d*/u, '$1999');
    await phoneWrites(id, { title: 'PHONE' }, phoneStamp);
    autosave.setTitle('MINE');
    await autosave.close();
    autosave.setTitle('MINE AGAIN');
    await autosave.close();
    expect((await rowNow(id)).title).toBe('MINE AGAIN');
    expect([autosave.title, autosave.dirty]).toEqual(['MINE AGAIN', false]);
  });

  it('keeps the cover the phone chose when a title is typed and the editor closes', async () => {
    const { id, autosave } = await openMoment('TRIP', [photo('a'), photo('b'), photo('c')]);
    await phoneWrites(
      id,
      { media: [photo('c'), photo('a'), photo('b')] },
      new Date().toISOString(),
    );
    autosave.setTitle('TRIP!');
    await autosave.close();
    const row = await rowNow(id);
    expect([row.title, row.media.map((item) => (item as { url: string }).url)]).toEqual([
      'TRIP!',
      ['c', 'a', 'b'],
    ]);
    expect(autosave.media).toEqual(row.media);
  });

  it('stores the title typed after a title write whose reply was lost', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const real = autosaveBackendOf(owner);
    let lose = 1;
    const backend: DetailsBackend = {
      read: real.read,
      write: async (momentId, fields, since) => {
        const row = await real.write(momentId, fields, since);
        if (lose-- > 0) throw new TypeError('Failed to fetch'); // stored; the reply lost
        return row;
      },
    };
    const { id, autosave } = await openMoment('TRIP', [], backend);
    autosave.setTitle('TYPO');
    await autosave.close();
    expect((await rowNow(id)).title).toBe('TYPO');
    autosave.setTitle('TRIP'); // put back
    await autosave.close();
    await eventually(
      () => rowNow(id),
      (row) => row.title === 'TRIP',
    );
    expect([autosave.title, autosave.dirty]).toEqual(['TRIP', false]);
    autosave.stop();
    vi.restoreAllMocks();
  });
});
