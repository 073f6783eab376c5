// @vitest-environment jsdom
// The editor's hooks with the real client library against keldrin-services: versioned saves,
// conflicts and the realtime feed over a real WebSocket, the row writes of the autosave, and
// the empty-moment rule at teardown.
import { act, renderHook } from '@testing-library/react';
import { useCallback, useMemo } from 'react';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { rangesCoverText } from './attribution.ts';
import { acceptInvite, inviteCollaborator } from '../sharing/collaborators.ts';
import { fetchMomentDocument, saveMomentDocument } from '../moments/documents.ts';
import {
  appendMediaItem,
  createMoment,
  loadMoment,
  newMomentRow,
  updateMoment,
} from '../moments/moments.ts';
import { emitUploadEvent } from '../media/uploadEvents.ts';
import { createMomentSource } from '../moments/momentSource.ts';
import { updatePendingUploads } from '../media/pendingUploads.ts';
import { adjustMomentSize } from '../media/uploadBudget.ts';
import type { Moment, TextDocument } from '../backend/records.ts';
import { momentMedia } from '../backend/records.ts';
import { actAs, momentOf, newUser, type TestUser } from '../test-support/dataLayer';
import {
  autosaveBackendOf,
  eventually,
  feedJoined,
  secondDevice,
  storyBackendOf,
} from '../test-support/editorBackends';
import { createMoment as insertRow } from '../test-support/media';
import { startServices, type RunningServices } from '../test-support/services';
import { emptyStoryDocument } from '../moments/storyDocument.ts';
import { useEmptyMomentDiscard } from './useEmptyMomentDiscard.ts';
import { useMediaAdder } from './useMediaAdder.ts';
import { useMomentAutosave } from './useMomentAutosave.ts';
import { useMomentDocument } from './useMomentDocument.ts';
import { patient, patientMs } from '../test-support/waits.ts';

vi.mock('../backend/client.ts', async () => ({
  BackendClient: (await import('../test-support/backendProxy')).backendClientProxy,
}));

let services: RunningServices;
let owner: TestUser;
let ownerElsewhere: TestUser; // the same owner signed in on a second device
let friend: TestUser;

beforeAll(async () => {
  services = await startServices();
  owner = await newUser(services);
  friend = await newUser(services);
  ownerElsewhere = await secondDevice(services, owner);
});
afterAll(async () => {
  for (const user of [owner, ownerElsewhere, friend]) await user?.client.removeAllChannels();
  await services?.stop();
});

const storyOf = async (user: TestUser, momentId: string): Promise<TextDocument | null> => {
  actAs(user);
  return fetchMomentDocument(momentId);
};

const rowOf = async (user: TestUser, momentId: string) => {
  const { data } = await user.client.from('moments').select('*').eq('id', momentId).maybeSingle();
  return data as Moment | null;
};

/** A moment whose story was saved once as `text`, written by `author`. */
async function momentWithStory(text: string, author: string): Promise<TextDocument> {
  const moment = await momentOf(owner, 'STORY');
  const saved = await saveMomentDocument({
    momentId: moment.id,
    text,
    ranges: [
      { start: 0, end: text.length, author_id: author, edited_at: '2026-01-01T00:00:00.000Z' },
    ],
    baseVersion: 1,
  });
  expect(saved.ok).toBe(true);
  return (await storyOf(owner, moment.id))!;
}

describe('story sync', () => {
  it('merges two devices of the owner: the later save meets a conflict, rebases and lands', async () => {
    const initial = await momentWithStory('middle', friend.userId);
    const id = initial.moment_id;
    const input = { momentId: id, currentUserId: owner.userId, initial, readOnly: false };
    const elsewhere = storyBackendOf(ownerElsewhere);
    const saves = vi.spyOn(elsewhere, 'save');
    const here = renderHook(() => useMomentDocument(input, storyBackendOf(owner)));
    const there = renderHook(() => useMomentDocument(input, elsewhere));
    await Promise.all([feedJoined(owner, id), feedJoined(ownerElsewhere, id)]);

    // Here saves first; there is still unsaved when that change arrives, so it ignores it.
    act(() => here.result.current.setText('middle end'));
    await new Promise((wait) => setTimeout(wait, 300));
    act(() => there.result.current.setText('start middle'));
    await act(() =>
      eventually(
        () => storyOf(owner, id),
        (doc) => doc?.text === 'start middle end',
      ),
    );
    const replies = await Promise.all(saves.mock.results.map((result) => result.value));
    expect(replies.map((reply) => [reply.ok, reply.code])).toEqual([
      [false, 'version_conflict'],
      [true, undefined],
    ]);
    expect(saves.mock.calls.map(([request]) => [request.text, request.baseVersion])).toEqual([
      ['start middle', 2],
      ['start middle end', 3],
    ]);

    const stored = (await storyOf(owner, id))!;
    expect(rangesCoverText(stored.text, stored.attribution_ranges)).toBe(true);
    const authors = stored.attribution_ranges.map((r) => [
      stored.text.slice(r.start, r.end),
      r.author_id,
    ]);
    expect(authors).toEqual([
      ['start ', owner.userId],
      ['middle', friend.userId],
      [' end', owner.userId],
    ]);
    // The merge is on the second device's screen, and reaches the first through the feed.
    expect(there.result.current.text).toBe('start middle end');
    await vi.waitFor(() => expect(here.result.current.text).toBe('start middle end'), {
      timeout: patientMs,
    });
    here.unmount();
    there.unmount();
  });

  it("shows an accepted collaborator the owner's saves as they arrive, and never saves for them", async () => {
    const moment = await momentOf(owner, 'SHARED');
    await inviteCollaborator(moment.id, friend.phone);
    actAs(friend);
    await acceptInvite(moment.id, friend.userId);
    const viewerBackend = storyBackendOf(friend);
    const save = vi.spyOn(viewerBackend, 'save');
    const viewer = renderHook(() =>
      useMomentDocument(
        {
          momentId: moment.id,
          currentUserId: friend.userId,
          initial: emptyStoryDocument(moment.id, moment.created_at),
          readOnly: true,
        },
        viewerBackend,
      ),
    );
    await feedJoined(friend, moment.id);
    const writer = renderHook(() =>
      useMomentDocument(
        {
          momentId: moment.id,
          currentUserId: owner.userId,
          initial: emptyStoryDocument(moment.id, moment.created_at),
          readOnly: false,
        },
        storyBackendOf(owner),
      ),
    );
    act(() => writer.result.current.setText('for my friend 🎈'));
    // The text shows at once; its ranges follow in a transition of their own.
    await vi.waitFor(
      () => {
        expect(viewer.result.current.text).toBe('for my friend 🎈');
        expect(viewer.result.current.ranges).toMatchObject([
          { start: 0, end: 16, author_id: owner.userId },
        ]);
      },
      { timeout: patientMs },
    );
    act(() => viewer.result.current.setText('edited by a viewer'));
    window.dispatchEvent(new Event('pagehide'));
    viewer.unmount();
    writer.unmount();
    await new Promise((wait) => setTimeout(wait, 1500));
    expect(save).not.toHaveBeenCalled();
    expect((await storyOf(owner, moment.id))?.text).toBe('for my friend 🎈');
  });

  it('saves unsaved text after the editor has closed', async () => {
    const moment = await momentOf(owner, 'CLOSING');
    const { result, unmount } = renderHook(() =>
      useMomentDocument(
        {
          momentId: moment.id,
          currentUserId: owner.userId,
          initial: emptyStoryDocument(moment.id, moment.created_at),
          readOnly: false,
        },
        storyBackendOf(owner),
      ),
    );
    act(() => result.current.setText('last words'));
    unmount(); // well before the one-second wait
    const stored = await eventually(
      () => storyOf(owner, moment.id),
      (doc) => doc !== null,
    );
    expect(stored).toMatchObject({ text: 'last words', version: 2 });
  });
});

describe('title and media autosave', () => {
  it('writes title, media and both photo fields together', async () => {
    const moment = await momentOf(owner, 'TRIP');
    const { result, unmount } = renderHook(() =>
      useMomentAutosave(
        { momentId: moment.id, initialData: { title: 'TRIP', media: [] } },
        autosaveBackendOf(owner),
      ),
    );
    act(() => result.current.setTitle('TRIP TO'));
    const media = [
      { type: 'photo' as const, url: 'https://example.test/a.jpg', bytes: 3 },
      { type: 'photo' as const, url: 'https://example.test/b.jpg', bytes: 4 },
    ];
    act(() => result.current.setMedia(media));
    const row = await eventually(
      () => rowOf(owner, moment.id),
      (row) => row?.media.length === 2,
    );
    expect(row).toMatchObject({
      title: 'TRIP TO',
      photo_url: 'https://example.test/a.jpg',
      photo_urls: ['https://example.test/a.jpg', 'https://example.test/b.jpg'],
      media,
    });
    act(() => result.current.setTitle('TRIP TO SEA'));
    unmount(); // the waiting title goes out directly
    await eventually(
      () => rowOf(owner, moment.id),
      (row) => row?.title === 'TRIP TO SEA',
    );
  });

  it('writes the title alone to a row with only the legacy photo fields, and lists them once a photo is added', async () => {
    // A row as older versions of the program wrote it: photos only in the two legacy fields.
    const created = await insertRow(owner.client, owner.userId, {
      photo_url: 'https://example.test/old.jpg',
      photo_urls: ['https://example.test/old.jpg', 'https://example.test/older.jpg'],
    });
    actAs(owner);
    const moment = await loadMoment(created.id);
    expect(moment.media).toEqual([]);
    const { result, unmount } = renderHook(() =>
      useMomentAutosave(
        {
          momentId: moment.id,
          initialData: { title: moment.title, media: momentMedia(moment) },
        },
        autosaveBackendOf(owner),
      ),
    );
    act(() => result.current.setTitle('OLD'));
    await eventually(
      () => rowOf(owner, moment.id),
      (row) => row?.title === 'OLD',
    );
    expect((await rowOf(owner, moment.id))?.media).toEqual([]);
    const added = { type: 'photo' as const, url: 'https://example.test/new.jpg' };
    act(() => result.current.setMedia([...result.current.media, added]));
    const row = await eventually(
      () => rowOf(owner, moment.id),
      (row) => row?.media.length === 3,
    );
    expect(row).toMatchObject({
      media: [
        { type: 'photo', url: 'https://example.test/old.jpg' },
        { type: 'photo', url: 'https://example.test/older.jpg' },
        added,
      ],
      photo_url: 'https://example.test/old.jpg',
      photo_urls: [
        'https://example.test/old.jpg',
        'https://example.test/older.jpg',
        'https://example.test/new.jpg',
      ],
    });
    unmount();
  });
});

// The editor controller's composition of the hooks (MomentEditor), each call made as `user`.
function openEditor(user: TestUser, moment: Moment, { hears = true } = {}) {
  actAs(user);
  const source = createMomentSource(user.userId);
  const discardEmpty = (id: string) => {
    actAs(user);
    return source.discardEmpty(id);
  };
  const onDiscarded = vi.fn();
  const onKept = vi.fn();
  // An editor that does not hear its feeds stands for one whose feed lags behind the phone.
  const autosaveBackend = { ...autosaveBackendOf(user), ...(!hears && { follow: undefined }) };
  const storyBackend = {
    ...storyBackendOf(user),
    ...(!hears && { follow: () => () => undefined }),
  };
  const hook = renderHook(() => {
    const isOwner = moment.user_id === user.userId;
    const autosave = useMomentAutosave(
      {
        momentId: moment.id,
        initialData: {
          title: moment.title,
          media: momentMedia(moment),
          updatedAt: moment.updated_at,
        },
      },
      autosaveBackend,
    );
    const story = useMomentDocument(
      {
        momentId: moment.id,
        currentUserId: user.userId,
        initial: moment.document ?? emptyStoryDocument(moment.id, moment.created_at),
        readOnly: !isOwner,
      },
      storyBackend,
    );
    const { media, addMediaItem, settled } = autosave;
    const held = useMemo(() => ({ media, onMediaItem: addMediaItem }), [media, addMediaItem]);
    const adder = useMediaAdder({
      moment,
      userId: user.userId,
      held,
      onMediaChange: autosave.setMedia,
    });
    const storySettled = story.settled;
    useEmptyMomentDiscard({
      momentId: moment.id,
      isOwner,
      title: autosave.title,
      story: story.text,
      slideCount: adder.slides.length,
      discardEmpty,
      onDiscarded,
      onKept,
      settled: useCallback(() => Promise.all([settled(), storySettled()]), [settled, storySettled]),
    });
    return { autosave, story, adder };
  });
  return { ...hook, onDiscarded, onKept, autosaveBackend };
}

/** Resolves once `user`'s channel for the moment's row has joined. */
async function rowFeedJoined(user: TestUser, momentId: string): Promise<void> {
  await vi.waitFor(
    () =>
      expect(
        user.client
          .getChannels()
          .find((channel) => channel.topic === `realtime:moment-row:${momentId}`)?.state,
      ).toBe('joined'),
    { timeout: patientMs, interval: 20 },
  );
}

const photoAt = (name: string, uploader: string, takenAt: string) => ({
  type: 'photo' as const,
  url: `https://example.test/${name}.jpg`,
  bytes: 3,
  uploader_id: uploader,
  taken_at: takenAt,
});

/** A moment of the owner shared with the friend, who has accepted. */
async function sharedMoment(title: string): Promise<Moment> {
  const moment = await momentOf(owner, title);
  await inviteCollaborator(moment.id, friend.phone);
  actAs(friend);
  await acceptInvite(moment.id, friend.userId);
  actAs(owner);
  return loadMoment(moment.id);
}

describe('another device or a collaborator writing the open moment', () => {
  it("shows a collaborator's photo and the phone's title in the open moment as they are stored", async () => {
    const moment = await sharedMoment('CABIN');
    const editor = openEditor(owner, moment);
    await rowFeedJoined(owner, moment.id);
    const theirs = photoAt('theirs', friend.userId, '2026-01-02T00:00:00.000Z');
    actAs(friend);
    await appendMediaItem(moment.id, theirs);
    actAs(ownerElsewhere);
    await updateMoment(moment.id, { title: 'CABIN WEEKEND' });
    await vi.waitFor(
      () => {
        expect(editor.result.current.adder.slides).toHaveLength(1);
        expect(editor.result.current.autosave.title).toBe('CABIN WEEKEND');
      },
      { timeout: patientMs },
    );
    editor.unmount();
  });

  // The editors below do not hear their feeds, as when a change is written just before the
  // person's own: what they write must not undo what they have not seen.
  it("keeps a collaborator's photo the owner's editor has not seen when the owner types the title", async () => {
    const moment = await sharedMoment('CABIN');
    const editor = openEditor(owner, moment, { hears: false });
    const theirs = photoAt('theirs', friend.userId, '2026-01-02T00:00:00.000Z');
    actAs(friend);
    await appendMediaItem(moment.id, theirs);
    act(() => editor.result.current.autosave.setTitle('CABIN WEEKEND'));
    const row = await eventually(
      () => rowOf(owner, moment.id),
      (row) => row?.title === 'CABIN WEEKEND',
    );
    expect(row?.media).toEqual([theirs]);
    editor.unmount();
    await new Promise((wait) => setTimeout(wait, 300));
    expect((await rowOf(owner, moment.id))?.media).toEqual([theirs]);
  });

  it("does not write the old title over the phone's when the owner adds a photo here", async () => {
    const moment = await momentOf(owner, 'BEFORE');
    const editor = openEditor(owner, moment, { hears: false });
    actAs(ownerElsewhere);
    await updateMoment(moment.id, { title: 'FROM THE PHONE' });
    const mine = photoAt('mine', owner.userId, '2026-01-03T00:00:00.000Z');
    act(() => editor.result.current.autosave.addMediaItem(mine));
    const row = await eventually(
      () => rowOf(owner, moment.id),
      (row) => row?.media.length === 1,
    );
    expect(row).toMatchObject({ title: 'FROM THE PHONE', media: [mine] });
    // The write met the newer row and took it in.
    await vi.waitFor(
      () => expect(editor.result.current.autosave.title).toBe('FROM THE PHONE'),
      patient,
    );
    editor.unmount();
  });

  it('loses neither of two photos added at once on two devices', async () => {
    const moment = await momentOf(owner, 'TWO DEVICES');
    // Neither device follows the row: each writes on the state it loaded, and one of the two
    // conditional writes meets the other's.
    const open = (user: TestUser) =>
      renderHook(() =>
        useMomentAutosave(
          {
            momentId: moment.id,
            initialData: { title: moment.title, media: [], updatedAt: moment.updated_at },
          },
          { ...autosaveBackendOf(user), follow: undefined },
        ),
      );
    const here = open(owner);
    const there = open(ownerElsewhere);
    const a = photoAt('a', owner.userId, '2026-01-01T00:00:00.000Z');
    const b = photoAt('b', owner.userId, '2026-01-02T00:00:00.000Z');
    act(() => {
      here.result.current.setMedia([a]);
      there.result.current.setMedia([b]);
    });
    const row = await eventually(
      () => rowOf(owner, moment.id),
      (row) => row?.media.length === 2,
    );
    expect(new Set(row?.media.map((item) => (item as { url: string }).url))).toEqual(
      new Set([a.url, b.url]),
    );
    expect(row?.photo_urls).toHaveLength(2);
    here.unmount();
    there.unmount();
    await new Promise((wait) => setTimeout(wait, 300));
    expect((await rowOf(owner, moment.id))?.media).toHaveLength(2);
  });

  it("writes nothing but media for an accepted collaborator's photo, and reports no failure", async () => {
    const moment = await sharedMoment('SHARED PHOTO');
    actAs(friend);
    const asFriend = await loadMoment(moment.id);
    const failures = vi.spyOn(console, 'error');
    const editor = openEditor(friend, asFriend);
    const writes = vi.spyOn(editor.autosaveBackend, 'write');
    const mine = photoAt('friends', friend.userId, '2026-01-04T00:00:00.000Z');
    actAs(friend);
    await appendMediaItem(moment.id, mine);
    act(() => emitUploadEvent({ momentId: moment.id, item: mine }));
    await vi.waitFor(() => expect(editor.result.current.autosave.media).toEqual([mine]), patient);
    editor.unmount();
    await new Promise((wait) => setTimeout(wait, 1000));
    expect(writes.mock.calls.filter(([, fields]) => 'title' in fields)).toEqual([]);
    expect(failures.mock.calls.filter(([first]) => first === 'Auto-save failed:')).toEqual([]);
    expect(editor.result.current.autosave.late).toBe(false);
    expect(await rowOf(owner, moment.id)).toMatchObject({ title: 'SHARED PHOTO', media: [mine] });
    failures.mockRestore();
  });
});

describe('empty-moment discard', () => {
  async function storiedMoment(): Promise<Moment> {
    const doc = await momentWithStory('a story', owner.userId);
    actAs(owner);
    return loadMoment(doc.moment_id);
  }

  it("deletes an owner's moment emptied of title and story when its editor closes", async () => {
    const moment = await storiedMoment();
    const editor = openEditor(owner, moment);
    act(() => editor.result.current.autosave.setTitle('  '));
    act(() => editor.result.current.story.setText('\n\n'));
    // Let the story's and the title's saves land first: a closing save racing the delete would
    // be refused.
    await eventually(
      () => storyOf(owner, moment.id),
      (doc) => doc?.text === '\n\n',
    );
    await eventually(
      () => rowOf(owner, moment.id),
      (row) => row?.title?.trim() === '',
    );
    editor.unmount();
    await eventually(
      () => rowOf(owner, moment.id),
      (row) => row === null,
    );
    await vi.waitFor(() => expect(editor.onDiscarded).toHaveBeenCalledWith(moment.id), patient);
  });

  it('keeps an empty moment that a collaborator closes', async () => {
    actAs(owner);
    const created = await createMoment(newMomentRow(owner.userId));
    await inviteCollaborator(created.id, friend.phone);
    actAs(friend);
    await acceptInvite(created.id, friend.userId);
    const moment = await loadMoment(created.id);
    const editor = openEditor(friend, moment);
    editor.unmount();
    await new Promise((wait) => setTimeout(wait, 500));
    expect(await rowOf(owner, moment.id)).not.toBeNull();
    expect(editor.onDiscarded).not.toHaveBeenCalled();
  });

  it('keeps an empty moment with an upload in progress, and discards it once none is', async () => {
    actAs(owner);
    const created = await createMoment(newMomentRow(owner.userId));
    const moment = await loadMoment(created.id);
    const upload = { key: 'pending-test', url: 'blob:x', kind: 'video' as const };
    updatePendingUploads(moment.id, (list) => [...list, upload]);
    const first = openEditor(owner, moment);
    expect(first.result.current.adder.slides).toHaveLength(1);
    first.unmount();
    await new Promise((wait) => setTimeout(wait, 500));
    expect(await rowOf(owner, moment.id)).not.toBeNull();

    updatePendingUploads(moment.id, (list) => list.filter((entry) => entry !== upload));
    const second = openEditor(owner, moment);
    second.unmount();
    await eventually(
      () => rowOf(owner, moment.id),
      (row) => row === null,
    );
  });

  it('keeps the same moment when a title was written', async () => {
    actAs(owner);
    const created = await createMoment(newMomentRow(owner.userId));
    const moment = await loadMoment(created.id);
    const editor = openEditor(owner, moment);
    act(() => editor.result.current.autosave.setTitle('KEPT'));
    editor.unmount();
    await eventually(
      () => rowOf(owner, moment.id),
      (row) => row?.title === 'KEPT',
    );
    await new Promise((wait) => setTimeout(wait, 300));
    expect(await rowOf(owner, moment.id)).not.toBeNull();
  });

  it.each([
    [
      'a title and a photo put in on the phone',
      async (id: string) => {
        await updateMoment(id, { title: 'PHONE' });
        await appendMediaItem(id, photoAt('phone', 'the-phone', '2026-01-05T00:00:00.000Z'));
      },
      { title: 'PHONE', media: [photoAt('phone', 'the-phone', '2026-01-05T00:00:00.000Z')] },
    ],
    [
      'a story typed on the phone',
      async (id: string) => {
        const saved = await saveMomentDocument({
          momentId: id,
          text: 'from the phone',
          ranges: [
            { start: 0, end: 14, author_id: owner.userId, edited_at: '2026-01-01T00:00:00.000Z' },
          ],
          baseVersion: 1,
        });
        expect(saved.ok).toBe(true);
      },
      { body: 'from the phone' },
    ],
    [
      'an upload under way on the phone',
      async (id: string) => {
        await adjustMomentSize(id, 1000);
      },
      { title: '' },
    ],
  ])(
    'keeps a moment made here when it holds %s, and shows it on the card',
    async (_, put, card) => {
      actAs(owner);
      const created = await createMoment(newMomentRow(owner.userId));
      const moment = await loadMoment(created.id);
      const editor = openEditor(owner, moment, { hears: false });
      actAs(ownerElsewhere);
      await put(moment.id);
      editor.unmount();
      await vi.waitFor(() => expect(editor.onKept).toHaveBeenCalledWith(moment.id), {
        timeout: patientMs,
      });
      expect(editor.onDiscarded).not.toHaveBeenCalled();
      expect(await rowOf(owner, moment.id)).toMatchObject(card);
    },
  );
});
