// Moment and document calls with the real client library against keldrin-services.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { actAs, momentOf, newUser, testUserForFile } from '../test-support/dataLayer';
import { servicesForFile } from '../test-support/services';
import { secondDevice } from '../test-support/editorBackends';
import { acceptInvite, inviteCollaborator } from '../sharing/collaborators';
import { fetchMomentDocument, saveMomentDocument } from './documents';
import { createMomentSource, prefetchListingTokens } from './momentSource';
import {
  appendMediaItem,
  createMoment,
  deleteMoment,
  discardEmptyMoment,
  duplicateMoment,
  listAllMoments,
  listOwnedMoments,
  loadMoment,
  newMomentRow,
  updateMoment,
} from './moments';
import { adjustMomentSize, fetchUploadBudget } from '../media/uploadBudget';
import type { AttributionRange, VideoItem } from '../backend/records';
import { settings } from '../backend/settings';
import { clearStreamTokens, signStreamUrl } from '../media/streamTokens';

vi.mock('../backend/client.ts', () => import('../test-support/backendProxy.ts'));

const services = servicesForFile();
const owner = testUserForFile(services);
const friend = testUserForFile(services);

beforeEach(() => {
  actAs(owner);
});

function saveDirectly(userId: string, momentId: string): void {
  const quote = (text: string) => `'${text.replaceAll("'", "''")}'`;
  execFileSync('sqlite3', [
    join(services.dataDir, 'keldrin.db'),
    'INSERT INTO saved_moments(id, user_id, moment_id, saved_at) VALUES(' +
      [randomUUID(), userId, momentId, new Date().toISOString()].map(quote).join(', ') +
      ')',
  ]);
}

const range = (start: number, end: number, author: string): AttributionRange => ({
  start,
  end,
  author_id: author,
  edited_at: '2026-01-01T00:00:00.000Z',
});

describe('createMoment and loadMoment', () => {
  it('answers the first load of a new moment from the cache, the second from the backend', async () => {
    const created = await createMoment(newMomentRow(owner.userId));
    expect(created).toMatchObject({
      user_id: owner.userId,
      title: '',
      media: [],
      is_public: false,
    });

    owner.requests.length = 0;
    const first = await loadMoment(created.id);
    expect(owner.requests).toEqual([]);
    expect(first.document).toEqual({
      moment_id: created.id,
      text: '',
      attribution_ranges: [],
      version: 1,
      updated_at: created.created_at,
    });
    expect(first.blocks).toEqual(created.blocks ?? []);

    const second = await loadMoment(created.id);
    expect(owner.requests.length).toBeGreaterThan(0);
    expect(second.id).toBe(created.id);
    expect(second.document).toBeNull();
  });

  it('fails a load of a moment that does not exist with the backend error', async () => {
    await expect(loadMoment('00000000-0000-0000-0000-000000000000')).rejects.toMatchObject({
      message: expect.any(String),
    });
  });

  it('fails at once, without retrying, when the backend refuses the row', async () => {
    const warn = vi.spyOn(console, 'warn');
    owner.requests.length = 0;
    await expect(createMoment(newMomentRow(friend.userId))).rejects.toMatchObject({
      message: expect.any(String),
    });
    expect(owner.requests).toHaveLength(1);
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('saveMomentDocument and fetchMomentDocument', () => {
  it('saves with versions, converts offsets both ways and reports a conflict with the current text', async () => {
    const moment = await momentOf(owner, 'STORY');
    // "a", an emoji outside the Basic Multilingual Plane, "b": 3 code points, 4 UTF-16 units.
    const text = 'a\u{1F600}b';
    const saved = await saveMomentDocument({
      momentId: moment.id,
      text,
      ranges: [range(0, 3, owner.userId), range(3, 4, friend.userId)],
      baseVersion: 1,
    });
    expect(saved).toMatchObject({ ok: true });
    expect(saved.attribution_ranges.map((r) => [r.start, r.end])).toEqual([
      [0, 3],
      [3, 4],
    ]);

    const document = await fetchMomentDocument(moment.id);
    expect(document).toMatchObject({ moment_id: moment.id, text, version: saved.version });
    expect(document?.attribution_ranges.map((r) => [r.start, r.end, r.author_id])).toEqual([
      [0, 3, owner.userId],
      [3, 4, friend.userId],
    ]);

    const stale = await saveMomentDocument({
      momentId: moment.id,
      text: 'other',
      ranges: [range(0, 5, owner.userId)],
      baseVersion: 1,
    });
    expect(stale).toMatchObject({
      ok: false,
      code: 'version_conflict',
      text,
      version: saved.version,
    });
    expect(stale.attribution_ranges.map((r) => [r.start, r.end])).toEqual([
      [0, 3],
      [3, 4],
    ]);

    const loaded = await loadMoment(moment.id);
    expect(loaded.document?.text).toBe(text);
  });
});

describe('updateMoment, appendMediaItem and the upload budget', () => {
  it('sets fields with a fresh updated_at, appends media and charges usage', async () => {
    const moment = await momentOf(owner, 'MEDIA');
    const before = Date.now();
    const updated = await updateMoment(moment.id, { is_public: true });
    expect(updated.is_public).toBe(true);
    expect(Date.parse(updated.updated_at)).toBeGreaterThanOrEqual(before - 1000);

    const item = {
      type: 'photo' as const,
      url: `${services.backendUrl}/storage/v1/object/public/moment-photos/x.jpg`,
      bytes: 10,
      uploader_id: owner.userId,
      taken_at: '2026-01-01T00:00:00.000Z',
    };
    await appendMediaItem(moment.id, item);
    expect((await loadMoment(moment.id)).media).toEqual([item]);

    const start = await fetchUploadBudget(moment.id);
    expect(start.cap).toBeGreaterThan(0);
    await adjustMomentSize(moment.id, 1234);
    expect(await fetchUploadBudget(moment.id)).toEqual({
      currentBytes: start.currentBytes + 1234,
      cap: start.cap,
    });
  });

  it('refuses a change by someone who does not own the moment', async () => {
    const moment = await momentOf(owner, 'MINE');
    actAs(friend);
    await expect(updateMoment(moment.id, { title: 'THEIRS' })).rejects.toMatchObject({
      message: expect.any(String),
    });
  });
});

describe('duplicateMoment, discardEmptyMoment and deleteMoment', () => {
  it('duplicates a moment into a new one of the same owner', async () => {
    const moment = await momentOf(owner, 'ORIGINAL');
    const copy = await duplicateMoment(moment.id);
    expect(copy.id).not.toBe(moment.id);
    expect(copy.user_id).toBe(owner.userId);
  });

  it('fails a duplicate it may not make with the user text and a log line', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const moment = await momentOf(owner, 'PRIVATE');
    actAs(friend);
    await expect(duplicateMoment(moment.id)).rejects.toThrow(
      "Couldn't duplicate this moment. Please try again.",
    );
    expect(error.mock.calls[0]?.[0]).toBe('duplicate-moment failed:');
  });

  it('deletes after the cleanup, and leaves the row when the cleanup answers 404', async () => {
    const moment = await momentOf(owner, 'GONE');
    await deleteMoment(moment.id);
    expect((await listOwnedMoments(owner.userId)).map((m) => m.id)).not.toContain(moment.id);

    const kept = await momentOf(owner, 'KEPT');
    actAs(friend);
    await expect(deleteMoment(kept.id)).resolves.toBeUndefined();
    actAs(owner);
    expect((await listOwnedMoments(owner.userId)).map((m) => m.id)).toContain(kept.id);
  });

  it('discards an empty moment', async () => {
    const moment = await momentOf(owner, '');
    await expect(discardEmptyMoment(moment.id)).resolves.toBe(true);
    await expect(loadMoment(moment.id)).rejects.toBeDefined();
  });

  it('keeps a moment another device put a title into since this one read it empty', async () => {
    const moment = await momentOf(owner, '');
    const elsewhere = await secondDevice(services, owner);
    actAs(elsewhere);
    await updateMoment(moment.id, { title: 'FROM THE PHONE' });
    actAs(owner);
    await expect(discardEmptyMoment(moment.id)).resolves.toBe(false);
    expect((await loadMoment(moment.id)).title).toBe('FROM THE PHONE');
  });
});

describe('listAllMoments and the moment source', () => {
  it('lists invitations first, then owned before shared before saved, each once', async () => {
    const lister = await newUser(services);
    const invitedOld = await momentOf(friend, 'INVITED');
    const sharedOld = await momentOf(friend, 'SHARED');
    const ownedSaved = await momentOf(lister, 'OWNED AND SAVED');
    const archived = await momentOf(lister, 'ARCHIVED');
    await updateMoment(archived.id, { is_archived: true });
    const ownedNew = await momentOf(lister, 'OWNED');

    actAs(friend);
    await inviteCollaborator(sharedOld.id, lister.phone);
    await inviteCollaborator(invitedOld.id, lister.phone);
    actAs(lister);
    await acceptInvite(sharedOld.id, lister.userId);
    // The page never saves a moment (the phone app does), so the rows are written directly.
    const save = (momentId: string) => saveDirectly(lister.userId, momentId);
    save(ownedSaved.id);
    save(sharedOld.id);

    const listed = await listAllMoments(lister.userId);
    expect(listed.map((m) => m.title)).toEqual(['INVITED', 'OWNED', 'OWNED AND SAVED', 'SHARED']);
    expect(listed.map((m) => m.id)).not.toContain(archived.id);
    // The invitation is a stub built from its preview: no media until it is accepted.
    expect(listed[0]).toMatchObject({ id: invitedOld.id, user_id: friend.userId, media: [] });

    const listing = await createMomentSource(lister.userId).list();
    expect(listing.moments.map((m) => m.id)).toEqual(listed.map((m) => m.id));
    expect(Object.keys(listing.invites)).toEqual([invitedOld.id]);
    expect(listing.invites[invitedOld.id]).toMatchObject({ invited_by: friend.userId });
    expect(listing.people[ownedNew.id]).toEqual([]);
    // Someone else's moment: the owner's row first, never the viewer.
    expect(listing.people[sharedOld.id]?.[0]).toMatchObject({
      id: `owner:${sharedOld.id}`,
      user_id: friend.userId,
      status: 'accepted',
    });
    expect(listing.people[sharedOld.id]?.map((row) => row.user_id)).not.toContain(lister.userId);
  });

  it('creates through the source for its user', async () => {
    const source = createMomentSource(owner.userId);
    const created = await source.create();
    expect(created.user_id).toBe(owner.userId);
    owner.requests.length = 0;
    expect((await source.load(created.id)).document?.version).toBe(1);
    expect(owner.requests).toEqual([]);
    await source.discardEmpty(created.id);
  });

  it('lists without playback tokens; the showing fetches them once for the listed videos', async () => {
    const uid = 'c'.repeat(32);
    const moment = await momentOf(owner, 'WITH VIDEO');
    const video: VideoItem = {
      type: 'video',
      video_uid: uid,
      hls_url: `${settings.video.domainSource}/${uid}/manifest/video.m3u8`,
      poster_url: '',
      duration: 1,
      status: 'ready',
      bytes: 1,
      uploader_id: owner.userId,
      taken_at: '2026-01-01T00:00:00.000Z',
    };
    await updateMoment(moment.id, { media: [video] });
    clearStreamTokens();

    owner.requests.length = 0;
    const listing = await createMomentSource(owner.userId).list();
    expect(owner.requests.filter((url) => url.includes('stream-sign'))).toEqual([]);
    const streamAddress = `${settings.video.domainSource}/${uid}/manifest/video.m3u8`;
    expect(signStreamUrl(streamAddress)).toBe(streamAddress);

    await prefetchListingTokens(listing);
    expect(owner.requests.filter((url) => url.includes('stream-sign'))).toHaveLength(1);
    expect(signStreamUrl(streamAddress)).not.toBe(streamAddress);
  });
});
