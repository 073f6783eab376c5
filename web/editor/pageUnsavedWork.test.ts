import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { journalKey } from './journal.ts';
import { onStoryChanged } from './storyEvents.ts';

const auth = vi.hoisted(() => ({ listeners: [] as ((event: string) => void)[] }));
const saves = vi.hoisted(() => ({ story: vi.fn(), update: vi.fn(), read: vi.fn() }));
const alerts = vi.hoisted(() => vi.fn(() => Promise.resolve()));

vi.mock('../backend/client.ts', () => ({
  BackendClient: {
    auth: {
      onAuthStateChange: (listener: (event: string) => void) => {
        auth.listeners.push(listener);
        return { data: { subscription: { unsubscribe: () => undefined } } };
      },
    },
  },
}));
vi.mock('../moments/documents.ts', () => ({ saveMomentDocument: saves.story }));
vi.mock('../moments/moments.ts', () => ({
  momentDetailsCalls: { write: saves.update, read: saves.read },
}));
vi.mock('../kit/dialogStore.ts', () => ({ showHeldAlert: alerts }));

const { currentUnsavedWork, startUnsavedWork } = await import('./pageUnsavedWork.ts');
const { DocumentSync } = await import('./documentSync.ts');
const syncOptions = {
  momentId: 'm1',
  currentUserId: 'ava',
  initial: null,
  readOnly: false,
  save: saves.story,
};

const kept = {
  m1: {
    // Ranges that miss the text (an older build's journal) are repaired like stored ones.
    story: { text: 'kept', ranges: [], syncedText: '', baseVersion: 1, attempts: [] },
    details: { title: 'KEPT', media: [] },
  },
};

beforeEach(() => {
  localStorage.clear();
  auth.listeners.length = 0;
  saves.story.mockReset().mockReturnValue(new Promise(() => undefined));
  saves.update.mockReset().mockReturnValue(new Promise(() => undefined));
  saves.read
    .mockReset()
    .mockResolvedValue({ title: '', media: [], updatedAt: '2026-01-01T00:00:00.000Z' });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('the page’s unsaved work', () => {
  it('replays the signed-in person’s journal at once, and only theirs', async () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    localStorage.setItem(journalKey('ben'), JSON.stringify(kept));
    const stop = startUnsavedWork('ava');
    expect(currentUnsavedWork()?.userId).toBe('ava');
    await vi.waitFor(() => expect(saves.story).toHaveBeenCalledTimes(1), { timeout: 10_000 });
    expect(saves.story.mock.calls[0]![0]).toMatchObject({ momentId: 'm1', text: 'kept' });
    // The title is laid onto the row as it is now, then written alone.
    await vi.waitFor(() =>
      expect(saves.update).toHaveBeenCalledWith('m1', { title: 'KEPT' }, expect.any(String)),
    );
    stop();
    expect(currentUnsavedWork()).toBeUndefined();
    // Stopping (the page going away) keeps the journal for the next start.
    expect(localStorage.getItem(journalKey('ava'))).not.toBeNull();
  });

  it('tells the card of a replayed story as it is saved', async () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    saves.story.mockImplementation(async ({ text }: { text: string }) => ({
      ok: true,
      version: 2,
      attribution_ranges: [{ start: 0, end: text.length, author_id: 'ava', edited_at: 'x' }],
    }));
    const heard: [string, string][] = [];
    const stopHearing = onStoryChanged((momentId, story) => heard.push([momentId, story]));
    const stop = startUnsavedWork('ava');
    await vi.waitFor(() => expect(heard).toContainEqual(['m1', 'kept']));
    stopHearing();
    stop();
  });

  it('keeps the journal when the session ends without the person signing out', async () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    const stop = startUnsavedWork('ava');
    await vi.waitFor(() => expect(saves.story).toHaveBeenCalledTimes(1), { timeout: 10_000 });
    for (const listener of auth.listeners) listener('SIGNED_OUT');
    // The root lets go of the person when the session is gone.
    stop();
    expect(JSON.parse(localStorage.getItem(journalKey('ava'))!)).toMatchObject({
      m1: { story: { text: 'kept' }, details: { title: 'KEPT' } },
    });
    // Signed in again, the same person's work is saved again.
    saves.story.mockClear();
    const again = startUnsavedWork('ava');
    await vi.waitFor(() => expect(saves.story).toHaveBeenCalledTimes(1), { timeout: 10_000 });
    again();
  });

  it('removes only the journal of whoever confirmed their sign-out', async () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    localStorage.setItem(journalKey('ben'), JSON.stringify(kept));
    const stop = startUnsavedWork('ava');
    currentUnsavedWork()!.discard();
    await vi.waitFor(() => expect(localStorage.getItem(journalKey('ava'))).toBeNull(), {
      timeout: 10_000,
    });
    expect(localStorage.getItem(journalKey('ben'))).not.toBeNull();
    stop();
  });

  it('names the moment whose changes the backend refused for good', async () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    saves.story.mockRejectedValue({ code: '42501', message: 'not_owner: no', status: 403 });
    const stop = startUnsavedWork('ava');
    await vi.waitFor(() => expect(alerts).toHaveBeenCalledTimes(1));
    expect(alerts.mock.calls[0]).toEqual([
      'Changes couldn’t be saved',
      'Your changes to “KEPT” couldn’t be saved: it was deleted or is no longer shared with you.',
    ]);
    stop();
  });

  it('journals what was just typed at once when the page is hidden', () => {
    const stop = startUnsavedWork('ava');
    const work = currentUnsavedWork()!;
    work.story('m2', () => new DocumentSync({ ...syncOptions, momentId: 'm2' })).setText('typed');
    expect(localStorage.getItem(journalKey('ava'))).toBeNull();
    window.dispatchEvent(new Event('pagehide'));
    expect(JSON.parse(localStorage.getItem(journalKey('ava'))!)).toMatchObject({
      m2: { story: { text: 'typed' } },
    });
    stop();
  });
});
